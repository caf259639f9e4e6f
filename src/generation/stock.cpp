/*
 * Counts, per server, the distinct entry IPs sold and still free for one project.
 * SoldKeysOfProject turns a line listing into the key set that StockOf then tests each IP against.
 */
#include "generation/stock.h"

#include <unordered_set>

#include "generation/preview.h"

namespace qmesh::generation {

overview::IpProjectSet SoldKeysOfProject(std::string_view gbkListing, std::string_view project) {
    overview::IpProjectSet sold;
    formats::ForEachListedLineOfGbk(gbkListing, [&](const formats::LineView& line) {
        if (line.project == project) sold.insert(overview::IpProjectKey(line.address, line.project));
    });
    return sold;
}

std::vector<ServerStock> StockOf(std::string_view project, const std::vector<formats::ServerRecord>& servers,
                                 const overview::IpProjectSet& sold, std::string_view rangeNode) {
    std::vector<ServerStock> stock;
    for (const formats::ServerRecord& server : servers) {
        if (!rangeNode.empty() && server.nodeName != rangeNode) continue;
        ServerStock entry{.node = server.nodeName};
        std::unordered_set<std::string_view> seen;
        std::unordered_set<std::string> freeSegments;
        for (const std::string& ip : server.entryIps) {
            // Duplicates are dropped within one server only; an IP listed on two servers counts
            // for both.
            if (ip.empty() || !seen.insert(ip).second) continue;
            ++entry.ips;
            if (overview::SoldForProject(sold, ip, project)) {
                ++entry.sold;
                continue;
            }
            ++entry.free;
            if (std::string segment = SegmentKey(ip, true, true, true); !segment.empty()) {
                freeSegments.insert(std::move(segment));
            }
        }
        entry.freeSegments = static_cast<int64_t>(freeSegments.size());
        stock.push_back(std::move(entry));
    }
    return stock;
}

}  // namespace qmesh::generation
