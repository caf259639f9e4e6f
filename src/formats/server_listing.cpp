/*
 * Converts between the listing text and ServerRecords, and between a server entry and its node
 * name. Parsing splits the text into records and then into fields, copying or converting each
 * field, so the records do not depend on the listing text afterwards. Building writes the same
 * fields in the same order.
 */
#include "formats/server_listing.h"

#include <charconv>
#include <ostream>

#include "support/leading_number.h"
#include "support/text.h"

namespace qmesh::formats {
namespace {

// The number fields as the listing has always been read: a "+" may stand before a "-".
constexpr support::LeadingNumberRules kFieldNumbers{.plusBeforeMinus = true};

int32_t ReadInt32(std::string_view text) { return support::LeadingInt32(text, kFieldNumbers); }
double ReadReal(std::string_view text) { return support::LeadingReal(text, kFieldNumbers); }

// Without a format argument to_chars gives the shortest text that reads back to the same double,
// independent of the locale: 30.0 becomes "30" and 1.5 stays "1.5".
std::string RealText(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ServerRecord& r) {
    out << "ServerRecord{manageAddress=\"" << r.manageAddress << "\", nodeName=\"" << r.nodeName << "\", entryIps=[";
    for (size_t i = 0; i < r.entryIps.size(); ++i) out << (i ? ", \"" : "\"") << r.entryIps[i] << '"';
    return out << "], pricePerDay=" << RealText(r.pricePerDay) << ", upKbps=" << r.upKbps << ", downKbps=" << r.downKbps
               << ", maxConnections=" << r.maxConnections << ", socks5Port=" << r.socks5Port
               << ", httpPort=" << r.httpPort << '}';
}

std::vector<ServerRecord> ParseServerListing(std::string_view listing) {
    std::vector<ServerRecord> records;
    for (std::string_view recordText : support::SplitText(listing, kServerRecordSeparator)) {
        const auto fields = support::SplitText(recordText, kServerFieldSeparator);
        // This guards the fixed indexes 0 to 8 below. An empty last field yields no part, so a
        // record ending in the field separator has eight fields and is left out.
        if (fields.size() != 9) continue;  // malformed records are left out, their neighbours stay
        // The server entry is "manageAddress&nodeName", read back at its last "&": a node name holding "&" would
        // name another node, so such a record is malformed too.
        if (fields[1].find('&') != std::string_view::npos) continue;
        ServerRecord r;
        r.manageAddress = fields[0];
        r.nodeName = fields[1];
        // One empty starter that the first real IP replaces: a field without IPs still gives one (empty) IP.
        r.entryIps.emplace_back();
        // Tells whether the starter is still unused: "|a||b" puts a into the starter and appends
        // b, giving two IPs and no empty one.
        bool first = true;
        for (std::string_view ip : support::SplitText(fields[2], "|")) {
            if (ip.empty()) continue;
            if (first) {
                r.entryIps.front() = ip;
                first = false;
            } else {
                r.entryIps.emplace_back(ip);
            }
        }
        r.pricePerDay = ReadReal(fields[3]);
        r.upKbps = ReadInt32(fields[4]);
        r.downKbps = ReadInt32(fields[5]);
        r.maxConnections = ReadInt32(fields[6]);
        r.socks5Port = ReadInt32(fields[7]);
        r.httpPort = ReadInt32(fields[8]);
        records.push_back(std::move(r));
    }
    return records;
}

std::string BuildServerListing(const std::vector<ServerRecord>& records) {
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        const ServerRecord& r = records[i];
        // Written before every record but the first, so nothing trails the last one and an empty
        // vector gives an empty text.
        if (i) out += kServerRecordSeparator;
        // The order here must match the indexes read in ParseServerListing; a field added or moved
        // has to change in both, along with the count of nine.
        const std::string fields[] = {
            r.manageAddress,
            r.nodeName,
            support::JoinText(r.entryIps, "|"),
            RealText(r.pricePerDay),
            std::to_string(r.upKbps),
            std::to_string(r.downKbps),
            std::to_string(r.maxConnections),
            std::to_string(r.socks5Port),
            std::to_string(r.httpPort),
        };
        for (size_t f = 0; f < std::size(fields); ++f) {
            if (f) out += kServerFieldSeparator;
            out += fields[f];
        }
    }
    return out;
}

std::string ServerEntry(const ServerRecord& record) { return record.manageAddress + "&" + record.nodeName; }

// Searching from the end lets the part before the node name hold "&" itself: "a&b&c" gives "c".
// The result is a view into `entry`, so it is valid only as long as that text.
std::string_view NodeNameOfEntry(std::string_view entry) {
    const size_t amp = entry.rfind('&');
    return amp == std::string_view::npos ? std::string_view() : entry.substr(amp + 1);
}

}  // namespace qmesh::formats
