#include "cli/listing_stream.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/frames.h"
#include "protocol/catalogue.h"
#include "protocol/request_codec.h"
#include "support/text.h"

namespace qmesh::cli {
namespace {

using formats::kBlockSeparator;
using formats::kLineSeparator;
using formats::kServerSeparator;

constexpr size_t kPieceBytes = 1u << 20;       // inflated at a time
constexpr size_t kWholeBlockBytes = 1u << 20;  // a server block up to this size is read whole
constexpr size_t kSeparatorBytes = 4;          // every separator: "#&3#", "#&1#", "#&2#"
static_assert(kBlockSeparator.size() == kSeparatorBytes && kServerSeparator.size() == kSeparatorBytes &&
              kLineSeparator.size() == kSeparatorBytes);

// The listing's text as it inflates: up to its first zero byte, as the answer's text is.
class ListingText {
public:
    // The part of `piece` that belongs to the listing.
    std::string_view Take(std::string_view piece) {
        if (m_ended) return {};
        if (const size_t zero = piece.find('\0'); zero != std::string_view::npos) {
            m_ended = true;
            return piece.substr(0, zero);
        }
        return piece;
    }

private:
    bool m_ended = false;
};

// A server block larger than kWholeBlockBytes, by offsets into the listing: it is read a piece at a time, so
// whether it is well formed (exactly two parts at "#&1#") must be known before its first line.
struct LargeBlock {
    uint64_t start = 0, end = 0;  // the block, without the separator after it
    bool wellFormed = false;
    uint64_t serverEnd = 0;  // the server text is [start, serverEnd), the lines [serverEnd + 4, linesEnd)
    uint64_t linesEnd = 0;
};

// The first pass: finds the server blocks under the split rule (blocks at "#&3#", left to right; in each block
// its "#&1#", left to right, wholly inside it) and notes the large ones. Holds a few bytes besides the piece.
class BlockSurvey {
public:
    void Append(std::string_view piece) {
        m_text.append(piece);
        Scan(false);
    }
    std::vector<LargeBlock> Finish() {
        Scan(true);
        return std::move(m_large);
    }

private:
    uint64_t End() const { return m_base + m_text.size(); }

    void Scan(bool atEnd) {
        for (;;) {
            const size_t at = m_text.find(kBlockSeparator, m_searchBlock - m_base);
            if (at != std::string::npos) {
                const uint64_t blockEnd = m_base + at;
                CountServerSeparators(blockEnd);
                EndBlock(blockEnd);
                m_blockStart = m_searchBlock = m_searchServer = blockEnd + kSeparatorBytes;
                continue;
            }
            if (atEnd) {
                CountServerSeparators(End());
                EndBlock(End());
                return;
            }
            // A block separator may start in the last 3 bytes and end in the next piece: a "#&1#" is sure to be
            // wholly inside the block only before them.
            const uint64_t sure = End() >= kSeparatorBytes - 1 ? End() - (kSeparatorBytes - 1) : 0;
            CountServerSeparators(std::max(sure, m_searchServer));
            m_searchBlock = std::max(m_searchBlock, sure);
            break;
        }
        const uint64_t keep = std::min(m_searchBlock, m_searchServer);
        if (keep > m_base) {
            m_text.erase(0, keep - m_base);
            m_base = keep;
        }
    }

    // Counts the "#&1#" of the present block that end at or before `limit`.
    void CountServerSeparators(uint64_t limit) {
        while (m_searchServer + kSeparatorBytes <= limit) {
            const size_t at = m_text.find(kServerSeparator, m_searchServer - m_base);
            if (at == std::string::npos || m_base + at + kSeparatorBytes > limit) {
                // None starts before limit - 3: look again from there.
                m_searchServer = std::max(m_searchServer, limit - (kSeparatorBytes - 1));
                return;
            }
            const uint64_t found = m_base + at;
            if (m_separators == 0) m_firstSeparator = found;
            if (m_separators == 1) m_secondSeparator = found;
            m_separators = std::min(m_separators + 1, 3);
            m_lastSeparatorEnd = found + kSeparatorBytes;
            m_searchServer = m_lastSeparatorEnd;
        }
    }

    void EndBlock(uint64_t end) {
        if (end - m_blockStart > kWholeBlockBytes) {
            // The split rule: a separator at the very end gives no empty last part.
            const int parts = m_separators + (m_separators > 0 && m_lastSeparatorEnd == end ? 0 : 1);
            LargeBlock block;
            block.start = m_blockStart;
            block.end = end;
            block.wellFormed = parts == 2;
            block.serverEnd = m_firstSeparator;
            block.linesEnd = m_separators == 1 ? end : m_secondSeparator;
            m_large.push_back(block);
        }
        m_separators = 0;
    }

    std::string m_text;  // the listing from m_base on
    uint64_t m_base = 0;
    uint64_t m_blockStart = 0, m_searchBlock = 0, m_searchServer = 0;
    int m_separators = 0;  // "#&1#" in the present block so far, at most 3
    uint64_t m_firstSeparator = 0, m_secondSeparator = 0, m_lastSeparatorEnd = 0;
    std::vector<LargeBlock> m_large;
};

// The second pass: visits the lines, a block whole when it is small, a piece of whole lines at a time when large.
class LineReader {
public:
    LineReader(std::vector<LargeBlock> large, const std::function<void(const formats::LineView&)>& visit)
        : m_large(std::move(large)), m_visit(visit) {}

    void Append(std::string_view piece) {
        m_text.append(piece);
        Read(false);
    }
    void Finish() { Read(true); }

private:
    uint64_t End() const { return m_base + m_text.size(); }
    std::string_view Text(uint64_t from, uint64_t to) const {
        return std::string_view(m_text).substr(from - m_base, to - from);
    }

    void Read(bool atEnd) {
        for (;;) {
            if (m_nextLarge < m_large.size() && m_large[m_nextLarge].start == m_blockStart) {
                m_inLarge = true;
                if (!ReadLarge(m_large[m_nextLarge])) break;
                const uint64_t end = m_large[m_nextLarge++].end;
                m_blockStart = m_searchBlock = m_position = end + kSeparatorBytes;
                m_server.reset();
                m_inLarge = false;
                continue;
            }
            const size_t at = m_text.find(kBlockSeparator, m_searchBlock - m_base);
            if (at != std::string::npos) {
                formats::ForEachListedLineOfGbk(Text(m_blockStart, m_base + at), m_visit);
                m_blockStart = m_searchBlock = m_position = m_base + at + kSeparatorBytes;
                continue;
            }
            if (atEnd) {
                // The split rule: a separator at the very end gives no empty last block.
                if (m_blockStart < End() || m_blockStart == 0)
                    formats::ForEachListedLineOfGbk(Text(m_blockStart, End()), m_visit);
                return;
            }
            m_searchBlock = std::max(m_searchBlock, End() >= kSeparatorBytes - 1 ? End() - (kSeparatorBytes - 1) : 0);
            break;
        }
        // A small block is kept until it is whole, a large one only from where it is read.
        const uint64_t keep = m_inLarge ? m_position : std::min(m_blockStart, m_searchBlock);
        if (keep > m_base && keep <= End()) {
            m_text.erase(0, keep - m_base);
            m_base = keep;
        }
    }

    // Reads what has come of a large block; true once it is read to its end.
    bool ReadLarge(const LargeBlock& block) {
        if (!block.wellFormed) {  // skipped whole, as a small one would be
            m_position = std::min(End(), block.end);
            return End() >= block.end;
        }
        if (!m_server) {
            if (End() < block.serverEnd) {
                m_position = block.start;  // the server text is kept until it is whole
                return false;
            }
            m_server = support::GbkToUtf8(Text(block.start, block.serverEnd)) + std::string(kServerSeparator);
            m_position = block.serverEnd + kSeparatorBytes;
        }
        for (;;) {
            const uint64_t available = std::min(End(), block.linesEnd);
            if (available < m_position) return false;
            const std::string_view lines = Text(m_position, available);
            const size_t cut = lines.size() > kPieceBytes ? lines.find(kLineSeparator, kPieceBytes) : std::string::npos;
            if (cut != std::string::npos) {
                VisitLines(lines.substr(0, cut));
                m_position += cut + kSeparatorBytes;
                continue;
            }
            if (available < block.linesEnd) return false;  // more to come
            if (!lines.empty()) VisitLines(lines);
            m_position = block.linesEnd;
            return End() >= block.end;
        }
    }

    // Whole lines of the present large block, as the block would give them.
    void VisitLines(std::string_view gbkLines) {
        formats::ForEachLineOfBlock(*m_server + support::GbkToUtf8(gbkLines), m_visit);
    }

    std::vector<LargeBlock> m_large;
    size_t m_nextLarge = 0;
    const std::function<void(const formats::LineView&)>& m_visit;
    std::string m_text;  // the listing from m_base on
    uint64_t m_base = 0;
    uint64_t m_blockStart = 0, m_searchBlock = 0;
    bool m_inLarge = false;
    uint64_t m_position = 0;              // in a large block: what is read up to here
    std::optional<std::string> m_server;  // a large block's server text (UTF-8) with its separator
};

}  // namespace

link::InflateStatus ForEachLineOfListingFrame(std::string_view frame, size_t maxListing,
                                              const std::function<void(const formats::LineView&)>& visit) {
    BlockSurvey survey;
    ListingText surveyed;
    const link::InflateStatus checked = link::InflateFrameInPieces(
        frame, maxListing, kPieceBytes, [&](std::string_view piece) { survey.Append(surveyed.Take(piece)); });
    if (checked != link::InflateStatus::Done) return checked;
    LineReader reader(survey.Finish(), visit);
    ListingText read;
    const link::InflateStatus again = link::InflateFrameInPieces(
        frame, maxListing, kPieceBytes, [&](std::string_view piece) { reader.Append(read.Take(piece)); });
    if (again == link::InflateStatus::Done) reader.Finish();
    return again;
}

commands::DataResult<size_t> VisitListedLines(link::RequestSender& link, std::string_view node,
                                              const std::function<void(const formats::LineView&)>& visit) {
    using protocol::Command;
    const link::Reply reply = link.SendRequest(protocol::EncodeRequest(protocol::GetLinesRequest{std::string(node)}),
                                               protocol::Info(Command::GetLines).waitMs);
    commands::DataResult<size_t> result;
    result.status = reply.status;
    if (!reply.Answered()) {
        result.reason = link::DescribeReply(reply);
        return result;
    }
    if (reply.bytes.empty()) {
        result.status = link::ReplyStatus::Unreadable;
        result.reason = "an empty answer";
        return result;
    }
    // The frame is held while it inflates: both count against the answer's one limit.
    const size_t room = link::kMaxAnswerBytes - std::min(reply.bytes.size(), link::kMaxAnswerBytes);
    size_t count = 0;
    const link::InflateStatus status = ForEachLineOfListingFrame(reply.bytes, room, [&](const formats::LineView& line) {
        ++count;
        visit(line);
    });
    if (status != link::InflateStatus::Done) {
        const bool tooLarge = status == link::InflateStatus::TooLarge;
        result.status = tooLarge ? link::ReplyStatus::TooLarge : link::ReplyStatus::Unreadable;
        result.reason = (tooLarge ? "the answer is " : "") + link::DescribeInflateStatus(status, link::kMaxAnswerBytes);
        return result;
    }
    result.code = protocol::Returned::Yes;
    result.value = count;
    return result;
}

}  // namespace qmesh::cli
