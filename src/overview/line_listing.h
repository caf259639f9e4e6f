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
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::overview {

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

inline constexpr std::string_view kBlockSeparator = "#&3#";
inline constexpr std::string_view kServerSeparator = "#&1#";
inline constexpr std::string_view kLineSeparator = "#&2#";
inline constexpr std::string_view kPartSeparator = "&_&";

/// The serial parse: listing text (UTF-8) to records, in listing order. Malformed blocks and lines are
/// skipped; nothing in the text can make it fail.
std::vector<LineRecord> ParseLineListing(std::string_view listing);

/// Builds a listing of the records: each run of consecutive records with the same `server` becomes one block.
/// ParseLineListing gives the records back when no field holds a separator and every remark is non-empty
/// (a record with an empty remark is written as the format demands, and the parse then skips it).
std::string BuildLineListing(const std::vector<LineRecord>& records);

}  // namespace qmesh::overview
