/*
 * Checks the count of sold and free IPs per server for one project, and of the distinct segments
 * (first three octets) among the free ones. The sold keys are read from the listing in GBK and
 * then handed to the count together with the server records.
 */
#include "generation/stock.h"

#include <gtest/gtest.h>

#include "formats/line_listing.h"
#include "support/text.h"

using namespace qmesh;
using generation::ServerStock;

namespace {

formats::ServerRecord Server(std::string node, std::vector<std::string> ips) {
    formats::ServerRecord server;
    server.manageAddress = "10.0.0.1:9000";
    server.nodeName = std::move(node);
    server.entryIps = std::move(ips);
    return server;
}

formats::LineRecord Line(std::string user, std::string address, std::string project) {
    formats::LineRecord line;
    line.server = "10.0.0.1:9000&hk";
    line.user = std::move(user);
    line.remark = "r";
    line.address = std::move(address);
    line.project = std::move(project);
    return line;
}

// The listing as the central server sends it: GBK.
std::string GbkListing(const std::vector<formats::LineRecord>& lines) {
    return support::Utf8ToGbk(formats::BuildLineListing(lines));
}

}  // namespace

namespace qmesh::generation {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// ServerStock; elsewhere a failure would not use it.
void PrintTo(const ServerStock& s, std::ostream* out) {
    *out << s.node << "{ips=" << s.ips << ", sold=" << s.sold << ", free=" << s.free
         << ", freeSegments=" << s.freeSegments << "}";
}
}  // namespace qmesh::generation

TEST(Stock, CountsWhatIsSoldForTheProjectAndTheFreeSegments) {
    const std::vector<formats::ServerRecord> servers = {
        Server("hk1", {"1.1.1.1", "1.1.1.2", "1.1.2.1", "1.1.1.2", "2.2.2.2"}),  // a repeated IP counts once
        Server("hk2", {"3.3.3.3"}),
        Server("hk3", {"4.4.4.4", "4.4.5.4"}),
    };
    const std::string listing = GbkListing({
        Line("a", "1.1.1.1/1080", "游戏A"), Line("b", "2.2.2.2/1080", "游戏B"),  // sold, but for another project
        Line("c", "3.3.3.3/9191", "游戏A"),                                      // hk2 has nothing free
        Line("d", "3.3.3.3/1080", "游戏A"),                                      // the same IP sold twice counts once
    });
    const overview::IpProjectSet sold = generation::SoldKeysOfProject(listing, "游戏A");
    EXPECT_EQ(generation::StockOf("游戏A", servers, sold),
              (std::vector<ServerStock>{{"hk1", 4, 1, 3, 3},  // free 1.1.1.2, 1.1.2.1, 2.2.2.2: 1.1.1, 1.1.2, 2.2.2
                                        {"hk2", 1, 1, 0, 0},
                                        {"hk3", 2, 0, 2, 2}}));
    EXPECT_EQ(generation::StockOf("游戏A", servers, sold, "hk2"), (std::vector<ServerStock>{{"hk2", 1, 1, 0, 0}}));
    // A node name without a record gives an empty list, not a row of zeros.
    EXPECT_TRUE(generation::StockOf("游戏A", servers, sold, "nowhere").empty());
    // The free segments of the IPs the preview could still sell: 1.1.1.2 and 1.1.1.9 share one.
    const std::vector<formats::ServerRecord> oneSegment = {Server("hk4", {"1.1.1.2", "1.1.1.9", "bad-ip"})};
    // "bad-ip" is counted among the three free IPs but has no segment, so only 1.1.1 remains.
    EXPECT_EQ(generation::StockOf("游戏A", oneSegment, sold), (std::vector<ServerStock>{{"hk4", 3, 0, 3, 1}}));
}
