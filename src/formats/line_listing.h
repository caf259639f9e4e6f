#pragma once
// The line listing: the text in which the central server returns lines, and its serial parse into LineRecords.
//
// Format, nested in this order:
//   listing = server blocks joined by "#&3#"
//   block   = server text + "#&1#" + lines joined by "#&2#"
//   line    = 14 parts joined by "&_&": user, password, enabled ("真"/"假"), protocol ("1" socks5, "2" http),
//             maxConnections, upKbps, downKbps, expiresAt, creator, createdAt, project, address (ip/port),
//             pickupCode, remark
// Every split follows the split rule of support::SplitText. A block that does not split into exactly two parts
// at "#&1#" is skipped whole; a line that does not split into exactly 14 parts is skipped alone. Both are
// skipped without a message. Because a separator at the very end yields no empty part, a line whose remark
// is empty ends in "&_&", splits into 13 parts and is skipped too; an empty part in the middle is kept.
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::formats {

/// One line of the listing, all fields as the listing's texts.
struct LineRecord {
    std::string server;  // server text of the block: the text after its last "&" is the line server identifier
    std::string user;
    std::string password;
    std::string enabled;   // "真" or "假"
    std::string protocol;  // "1" socks5, "2" http
    std::string maxConnections;
    std::string upKbps;
    std::string downKbps;
    std::string remark;
    std::string pickupCode;
    std::string address;  // entry IP + "/" + proxy port
    std::string project;
    std::string createdAt;
    std::string creator;
    std::string expiresAt;

    friend bool operator==(const LineRecord&, const LineRecord&) = default;
};

/// Printable form for logs and test failures.
std::ostream& operator<<(std::ostream& out, const LineRecord& record);

/// A line as views into the text it was read from (or into a LineRecord): the LineRecord fields without copies,
/// for the paths that look at every line once and keep few of them.
struct LineView {
    std::string_view server;
    std::string_view user;
    std::string_view password;
    std::string_view enabled;
    std::string_view protocol;
    std::string_view maxConnections;
    std::string_view upKbps;
    std::string_view downKbps;
    std::string_view remark;
    std::string_view pickupCode;
    std::string_view address;
    std::string_view project;
    std::string_view createdAt;
    std::string_view creator;
    std::string_view expiresAt;
};

/// The views of a record's fields; valid while the record lives unchanged.
LineView ViewOf(const LineRecord& record);

/// A record owning copies of the viewed texts.
LineRecord RecordOf(const LineView& line);

inline constexpr std::string_view kBlockSeparator = "#&3#";
inline constexpr std::string_view kServerSeparator = "#&1#";
inline constexpr std::string_view kLineSeparator = "#&2#";
inline constexpr std::string_view kPartSeparator = "&_&";

/// The serial parse: listing text (UTF-8) to records, in listing order. Malformed blocks and lines are
/// skipped; nothing in the text can make it fail.
std::vector<LineRecord> ParseLineListing(std::string_view listing);

/// Parses one server block (the text between two "#&3#") under the rules of ParseLineListing, appending its
/// records to `out` in order; appends nothing for a malformed block.
void AppendBlockRecords(std::string_view block, std::vector<LineRecord>& out);

/// An upper bound of the well-formed lines in a listing or block, to reserve once: one per line or block
/// separator, plus one, but never more than could fit in its size (a line holds 13 part separators). Never
/// fewer than the records ParseLineListing finds.
size_t EstimateListingLines(std::string_view listing);

/// Copies the viewed texts into `record`, reusing its buffers.
void AssignRecord(const LineView& line, LineRecord& record);

/// Calls `visit` for each well-formed line of the listing, in listing order, under the rules of
/// ParseLineListing. The views point into `listing`.
void ForEachListedLine(std::string_view listing, const std::function<void(const LineView&)>& visit);

/// ForEachListedLine over a listing still in GBK, converted to UTF-8 a piece of whole lines (about `pieceBytes`)
/// at a time, so that the whole listing is never held in both encodings (the separators are ASCII bytes, which
/// no GBK character holds). The views are valid during the call only.
void ForEachListedLineOfGbk(std::string_view gbkListing, const std::function<void(const LineView&)>& visit,
                            size_t pieceBytes = 256 * 1024);

/// The same for one server block (the text between two "#&3#"): nothing when the block is malformed.
void ForEachLineOfBlock(std::string_view block, const std::function<void(const LineView&)>& visit);

/// Appends the 14 parts of a line, joined by "&_&" (a line of a block, without the separator before it).
void AppendLineParts(std::string& out, const LineView& line);

/// Writes a listing record by record (the step of BuildLineListing): a new block when a record's server differs
/// from the one before. The text written so far may be taken between records, so a long listing can be sent on
/// in pieces whose concatenation is the listing.
class LineListingWriter {
public:
    void Append(const LineRecord& record);
    size_t PendingSize() const { return m_text.size(); }
    /// The text written since the last call, leaving the writer empty but mid-listing.
    std::string TakeText();

private:
    std::string m_text;
    std::string m_lastServer;
    bool m_started = false;
};

/// Builds a listing of the records: each run of consecutive records with the same `server` becomes one block.
/// ParseLineListing gives the records back when no field holds a separator and every remark is non-empty
/// (a record with an empty remark is written as the format demands, and the parse then skips it).
std::string BuildLineListing(const std::vector<LineRecord>& records);

}  // namespace qmesh::formats
