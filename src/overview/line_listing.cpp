#include "overview/line_listing.h"

#include <array>
#include <ostream>

namespace qmesh::overview {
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
        start = at + separator.size();
    }
}

// Splits into `parts`; returns the number of parts, or N + 1 when there are more than N.
template <size_t N>
size_t SplitInto(std::string_view text, std::string_view separator, std::array<std::string_view, N>& parts) {
    size_t count = 0;
    ForEachPart(text, separator, [&](std::string_view part) {
        if (count == N) {
            ++count;
            return false;
        }
        parts[count++] = part;
        return true;
    });
    return count;
}

// An upper bound of the lines in the listing, to reserve once: one per line or block separator, plus one,
// but never more lines than could fit (a well-formed line has 13 part separators of 3 bytes).
size_t EstimateLines(std::string_view listing) {
    size_t count = 1;
    for (size_t at = listing.find("#&"); at != std::string_view::npos; at = listing.find("#&", at + 2)) {
        if (at + 3 < listing.size() && listing[at + 3] == '#' && (listing[at + 2] == '2' || listing[at + 2] == '3'))
            ++count;
    }
    const size_t fit = listing.size() / (3 * (kLineParts - 1)) + 1;
    return count < fit ? count : fit;
}

void ParseBlock(std::string_view block, std::vector<LineRecord>& out) {
    std::array<std::string_view, 2> halves;
    if (SplitInto(block, kServerSeparator, halves) != 2) return;  // malformed block: skipped whole
    const std::string_view server = halves[0];
    ForEachPart(halves[1], kLineSeparator, [&](std::string_view line) {
        std::array<std::string_view, kLineParts> p;
        if (SplitInto(line, kPartSeparator, p) != kLineParts) return true;  // malformed line: skipped alone
        LineRecord& r = out.emplace_back();
        r.server = server;
        r.user = p[0];
        r.password = p[1];
        r.enabled = p[2];
        r.protocol = p[3];
        r.maxConnections = p[4];
        r.upKbps = p[5];
        r.downKbps = p[6];
        r.expiresAt = p[7];
        r.creator = p[8];
        r.createdAt = p[9];
        r.project = p[10];
        r.address = p[11];
        r.pickupCode = p[12];
        r.remark = p[13];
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

std::vector<LineRecord> ParseLineListing(std::string_view listing) {
    std::vector<LineRecord> records;
    records.reserve(EstimateLines(listing));
    ForEachPart(listing, kBlockSeparator, [&](std::string_view block) {
        ParseBlock(block, records);
        return true;
    });
    return records;
}

std::string BuildLineListing(const std::vector<LineRecord>& records) {
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        const LineRecord& r = records[i];
        if (i == 0 || records[i - 1].server != r.server) {
            if (i) out += kBlockSeparator;
            out.append(r.server).append(kServerSeparator);
        } else {
            out += kLineSeparator;
        }
        const std::string* parts[kLineParts] = {&r.user,    &r.password, &r.enabled,    &r.protocol, &r.maxConnections,
                                                &r.upKbps,  &r.downKbps, &r.expiresAt,  &r.creator,  &r.createdAt,
                                                &r.project, &r.address,  &r.pickupCode, &r.remark};
        for (size_t k = 0; k < kLineParts; ++k) {
            if (k) out += kPartSeparator;
            out += *parts[k];
        }
    }
    return out;
}

}  // namespace qmesh::overview
