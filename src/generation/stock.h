#pragma once
// Stock: what is still free to sell for a project, per line server. An entry IP is sold for a project when a line
// of that project goes out through it (the preview's one-sale-per-IP-and-project rule, overview::SoldForProject);
// free segments count the distinct /24 networks among the free IPs, as the preview's segment check keys them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/server_listing.h"
#include "overview/pooled_parse.h"

namespace qmesh::generation {

struct ServerStock {
    std::string node;
    int64_t ips = 0;   // distinct entry IPs
    int64_t sold = 0;  // of them, sold for the project
    int64_t free = 0;
    int64_t freeSegments = 0;

    friend bool operator==(const ServerStock&, const ServerStock&) = default;
};

/// The IP/project keys of the lines of `project` in a line listing still in GBK, read as it streams (no records
/// are kept): the sold set StockOf needs, without the keys of other projects.
overview::IpProjectSet SoldKeysOfProject(std::string_view gbkListing, std::string_view project);

/// The stock of `project` on each server in list order (only the server named `rangeNode` when it is not empty).
std::vector<ServerStock> StockOf(std::string_view project, const std::vector<formats::ServerRecord>& servers,
                                 const overview::IpProjectSet& sold, std::string_view rangeNode = {});

}  // namespace qmesh::generation
