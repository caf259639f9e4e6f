#pragma once
// The server listing: the text in which the central server describes its line servers, and the server entry
// ("manageAddress&nodeName") that stands for one server in every list.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::formats {

/// One line server as the listing describes it.
struct ServerRecord {
    std::string manageAddress;          // management address: IP text, ":", port
    std::string nodeName;               // the line server identifier; never holds "&"
    std::vector<std::string> entryIps;  // public entry IPs in listing order; a parsed record has at least one
    double pricePerDay = 0.0;           // yuan per day
    int32_t upKbps = -1;                // K/s, -1 unlimited
    int32_t downKbps = -1;              // K/s, -1 unlimited
    int32_t maxConnections = -1;        // -1 unlimited
    int32_t socks5Port = 0;
    int32_t httpPort = 0;

    friend bool operator==(const ServerRecord&, const ServerRecord&) = default;
};

/// Printable form for logs and test failures.
std::ostream& operator<<(std::ostream& out, const ServerRecord& record);

inline constexpr std::string_view kServerRecordSeparator = "****####";
inline constexpr std::string_view kServerFieldSeparator = "*#*#&";

/// Parses a server listing: records joined by "****####", each nine fields joined by "*#*#&" in the order of
/// ServerRecord; the IPs joined by "|". A record that does not have exactly nine fields, or whose node name holds
/// "&", is skipped. Empty IP
/// parts are skipped, and a field without any IP yields one empty IP. Numbers are read as decimal texts;
/// a field that is no number reads as 0, an integer beyond 32 bits as the nearest 32-bit value.
std::vector<ServerRecord> ParseServerListing(std::string_view listing);

/// Builds the listing of the records (the inverse of ParseServerListing for records whose texts hold none of
/// the separators and whose IP array is non-empty without empty IPs, or is exactly one empty IP). The price
/// is written in the shortest form that reads back to the same double.
std::string BuildServerListing(const std::vector<ServerRecord>& records);

/// The server entry of a record: manageAddress + "&" + nodeName.
std::string ServerEntry(const ServerRecord& record);

/// The line server identifier named by a server entry: the text after its last "&", or the empty text when
/// it holds no "&" (as "所有服务器" does).
std::string_view NodeNameOfEntry(std::string_view entry);

}  // namespace qmesh::formats
