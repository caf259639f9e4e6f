/*
 * Reads and writes the line listing text: blocks of one server text and its lines, each line made
 * of 14 parts. Reading goes down through VisitListing, VisitBlock and VisitLines, which hand out a
 * LineView pointing into the text; callers copy it into records or pass it to a callback. The GBK
 * reader splits the raw bytes itself and converts a piece at a time before VisitLines. Writing
 * goes through LineListingWriter and AppendLineParts, whose part order must match the one
 * VisitLines reads. Malformed lines and blocks are dropped without a report.
 */
#include "formats/line_listing.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "support/text.h"

namespace qmesh::formats {
namespace {

constexpr size_t kLineParts = 14;

// Calls visit(part) for each part of `text` under the split rule (see support::SplitText) without building
// a vector; visit returns false to stop early.
template <typename Visit>
void ForEachPart(std::string_view text, std::string_view separator, Visit&& visit) {
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // A separator at the very end yields no empty last part; an empty text still gives one.
            if (start < text.size() || start == 0) visit(text.substr(start));
            return;
        }
        if (!visit(text.substr(start, at - start))) return;
        // The separator must not be empty, or start would stay where it is and the loop would not
        // end.
        start = at + separator.size();
    }
}

// Splits into `parts`; returns the number of parts, or N + 1 when there are more than N.
template <size_t N>
size_t SplitInto(std::string_view text, std::string_view separator, std::array<std::string_view, N>& parts) {
    size_t count = 0;
    ForEachPart(text, separator, [&](std::string_view part) {
        // One part too many settles that the text is malformed, so the scan stops there instead of
        // running to the end. With too few parts the rest of the array stays empty, which is why
        // callers compare the count before using it.
        if (count == N) {
            ++count;
            return false;
        }
        parts[count++] = part;
        return true;
    });
    return count;
}

}  // namespace

size_t EstimateListingLines(std::string_view listing) {
    size_t count = 1;
    // The search resumes at the marker's closing '#', which may open the next one: "#&2#&2#"
    // counts two markers and returns at most 3.
    for (size_t at = listing.find("#&"); at != std::string_view::npos; at = listing.find("#&", at + 2)) {
        if (at + 3 < listing.size() && listing[at + 3] == '#' && (listing[at + 2] == '2' || listing[at + 2] == '3'))
            ++count;
    }
    // Caps the count by size, at 3 bytes for each of the 13 separators in a line: 400 bytes give
    // 400 / 39 + 1 = 11 lines at most. The result only sizes a reserve, so a wrong estimate costs
    // memory or a reallocation, not records.
    const size_t fit = listing.size() / (3 * (kLineParts - 1)) + 1;
    return count < fit ? count : fit;
}

namespace {

// The lines of one block, each with the block's server text.
template <typename Visit>
void VisitLines(std::string_view server, std::string_view lines, Visit&& visit) {
    // One view is refilled for every line, so a visitor must copy whatever it keeps.
    LineView v;
    v.server = server;
    ForEachPart(lines, kLineSeparator, [&](std::string_view line) {
        std::array<std::string_view, kLineParts> p;
        // An empty part at the very end is not counted, so a line whose remark is empty has 13
        // parts and is skipped.
        if (SplitInto(line, kPartSeparator, p) != kLineParts) return true;  // malformed line: skipped alone
        // The order in the text is not the field order of LineView: expiresAt comes eighth here,
        // while remark comes last.
        v.user = p[0];
        v.password = p[1];
        v.enabled = p[2];
        v.protocol = p[3];
        v.maxConnections = p[4];
        v.upKbps = p[5];
        v.downKbps = p[6];
        v.expiresAt = p[7];
        v.creator = p[8];
        v.createdAt = p[9];
        v.project = p[10];
        v.address = p[11];
        v.pickupCode = p[12];
        v.remark = p[13];
        visit(v);
        return true;
    });
}

template <typename Visit>
void VisitBlock(std::string_view block, Visit&& visit) {
    std::array<std::string_view, 2> halves;
    // A server text with nothing after its separator is a single part, so a server without lines
    // ends here too.
    if (SplitInto(block, kServerSeparator, halves) != 2) return;  // malformed block: skipped whole
    VisitLines(halves[0], halves[1], visit);
}

template <typename Visit>
void VisitListing(std::string_view listing, Visit&& visit) {
    ForEachPart(listing, kBlockSeparator, [&](std::string_view block) {
        VisitBlock(block, visit);
        return true;
    });
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LineRecord& r) {
    return out << "LineRecord{server=\"" << r.server << "\", user=\"" << r.user << "\", password=\"" << r.password
               << "\", enabled=\"" << r.enabled << "\", protocol=\"" << r.protocol << "\", maxConnections=\""
               << r.maxConnections << "\", upKbps=\"" << r.upKbps << "\", downKbps=\"" << r.downKbps << "\", remark=\""
               << r.remark << "\", pickupCode=\"" << r.pickupCode << "\", address=\"" << r.address << "\", project=\""
               << r.project << "\", createdAt=\"" << r.createdAt << "\", creator=\"" << r.creator << "\", expiresAt=\""
               << r.expiresAt << "\"}";
}

LineView ViewOf(const LineRecord& r) {
    // Filled by position, and the fields are all text, so a swapped pair would still compile. The
    // view is good only while the record lives unchanged.
    return {r.server, r.user,       r.password, r.enabled, r.protocol,  r.maxConnections, r.upKbps,   r.downKbps,
            r.remark, r.pickupCode, r.address,  r.project, r.createdAt, r.creator,        r.expiresAt};
}

void AssignRecord(const LineView& v, LineRecord& r) {
    r.server = v.server;
    r.user = v.user;
    r.password = v.password;
    r.enabled = v.enabled;
    r.protocol = v.protocol;
    r.maxConnections = v.maxConnections;
    r.upKbps = v.upKbps;
    r.downKbps = v.downKbps;
    r.remark = v.remark;
    r.pickupCode = v.pickupCode;
    r.address = v.address;
    r.project = v.project;
    r.createdAt = v.createdAt;
    r.creator = v.creator;
    r.expiresAt = v.expiresAt;
}

LineRecord RecordOf(const LineView& v) {
    LineRecord r;
    AssignRecord(v, r);
    return r;
}

std::vector<LineRecord> ParseLineListing(std::string_view listing) {
    std::vector<LineRecord> records;
    records.reserve(EstimateListingLines(listing));
    // Each record is built in place at the end of the vector and filled there, which spares a
    // temporary record for every line.
    VisitListing(listing, [&](const LineView& v) { AssignRecord(v, records.emplace_back()); });
    return records;
}

void AppendBlockRecords(std::string_view block, std::vector<LineRecord>& out) {
    const size_t need = out.size() + EstimateListingLines(block);
    // With 100 records at capacity 100 and a block estimated at 5, this reserves 200, not 105;
    // reserving just the need could move all records again on each call.
    if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));  // stays geometric across calls
    VisitBlock(block, [&](const LineView& v) { AssignRecord(v, out.emplace_back()); });
}

void ForEachListedLine(std::string_view listing, const std::function<void(const LineView&)>& visit) {
    VisitListing(listing, visit);
}

void ForEachListedLineOfGbk(std::string_view gbkListing, const std::function<void(const LineView&)>& visit,
                            size_t pieceBytes) {
    // The separators are ASCII, and no byte of a GBK (or GB18030) character is '#', so the GBK text splits
    // where its UTF-8 form would, and each piece converts on its own to what the whole would give.
    ForEachPart(gbkListing, kBlockSeparator, [&](std::string_view gbkBlock) {
        std::array<std::string_view, 2> halves;
        if (SplitInto(gbkBlock, kServerSeparator, halves) != 2) return true;  // malformed block: skipped whole
        // Converted once for the block and kept alive across its pieces, since every view handed
        // out points into it.
        const std::string server = support::GbkToUtf8(halves[0]);
        std::string_view rest = halves[1];
        do {  // whole lines, about pieceBytes at a time
            // The cut is the first line separator at or after pieceBytes, so no line is split
            // between pieces. With pieceBytes 1000 and separators at 980 and 1040, the first piece
            // is 1040 bytes long; when no separator follows, the piece takes all that is left.
            const size_t cut =
                rest.size() > pieceBytes ? rest.find(kLineSeparator, pieceBytes) : std::string_view::npos;
            // This string lasts for one piece only, so the views given to visit must not be kept
            // after it returns.
            const std::string lines = support::GbkToUtf8(rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + kLineSeparator.size());
            VisitLines(server, lines, visit);
        } while (!rest.empty());
        return true;
    });
}

void ForEachLineOfBlock(std::string_view block, const std::function<void(const LineView&)>& visit) {
    VisitBlock(block, visit);
}

void LineListingWriter::Append(const LineRecord& r) {
    std::string& listing = m_text;
    // Only neighbouring records share a block: servers A, A, B, A give three blocks. m_started
    // makes the first record open a block even when its server text is empty and equals the
    // initial m_lastServer.
    if (!m_started || m_lastServer != r.server) {
        if (m_started) listing += kBlockSeparator;
        listing.append(r.server).append(kServerSeparator);
        m_lastServer = r.server;
        m_started = true;
    } else {
        listing += kLineSeparator;
    }
    AppendLineParts(listing, ViewOf(r));
}

void AppendLineParts(std::string& out, const LineView& v) {
    // The server is not among the parts, as it belongs to the block and Append writes it.
    const std::string_view parts[kLineParts] = {v.user,    v.password, v.enabled,    v.protocol, v.maxConnections,
                                                v.upKbps,  v.downKbps, v.expiresAt,  v.creator,  v.createdAt,
                                                v.project, v.address,  v.pickupCode, v.remark};
    for (size_t k = 0; k < kLineParts; ++k) {
        if (k) out += kPartSeparator;
        out += parts[k];
    }
}

std::string LineListingWriter::TakeText() {
    std::string text = std::move(m_text);
    // A moved-from string has unspecified contents, hence the clear. The block state is left as it
    // is, so text taken after further Appends continues the same listing and can be joined to the
    // earlier piece.
    m_text.clear();
    return text;
}

std::string BuildLineListing(const std::vector<LineRecord>& records) {
    LineListingWriter writer;
    for (const LineRecord& r : records) writer.Append(r);
    return writer.TakeText();
}

}  // namespace qmesh::formats
