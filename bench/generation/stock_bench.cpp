// What is left to sell and what is about to expire, over a 300,000-line listing as the central server sends it
// (GBK): the work on top of fetching the listing.
#include <benchmark/benchmark.h>

#include "fixtures/line_listing.h"
#include "generation/stock.h"
#include "overview/expiring_lines.h"
#include "support/date_time.h"
#include "support/text.h"

using namespace qmesh;

namespace {

const std::string& GbkListing(int lines) {
    static const std::string listing = support::Utf8ToGbk(bench::Utf8Listing(lines));
    return listing;
}

// The listing's servers with 250 entry IPs each, the addresses its lines go out through.
std::vector<formats::ServerRecord> ListingServers() {
    std::vector<formats::ServerRecord> servers;
    for (int s = 0; s < bench::kServers; ++s) {
        formats::ServerRecord server;
        server.nodeName = "香港节点" + std::to_string(s);
        for (int k = 0; k < 250; ++k) server.entryIps.push_back("10.8." + std::to_string(s) + "." + std::to_string(k));
        servers.push_back(std::move(server));
    }
    return servers;
}

void BM_StockOf(benchmark::State& state) {
    const std::string& listing = GbkListing(static_cast<int>(state.range(0)));
    const std::vector<formats::ServerRecord> servers = ListingServers();
    int64_t sold = 0;
    for (auto _ : state) {
        const overview::IpProjectSet keys = generation::SoldKeysOfProject(listing, "游戏A");
        const auto stock = generation::StockOf("游戏A", servers, keys);
        sold = 0;
        for (const auto& server : stock) sold += server.sold;
        benchmark::DoNotOptimize(sold);
    }
    state.counters["sold"] = static_cast<double>(sold);
}
BENCHMARK(BM_StockOf)->Name("StockOf")->Arg(300'000)->Unit(benchmark::kMillisecond);

void BM_ExpiringLines(benchmark::State& state) {
    const std::string& listing = GbkListing(static_cast<int>(state.range(0)));
    const overview::ExpiryWindow window(support::OleDateFromCivil({2025, 6, 1, 0, 0, 0}), 30);
    int64_t expiring = 0;
    for (auto _ : state) {
        overview::ExpiryHistogram histogram(window);
        formats::ForEachListedLineOfGbk(listing, [&](const formats::LineView& line) { histogram.Add(line); });
        expiring = 0;
        for (int64_t day : histogram.Counts()) expiring += day;
        benchmark::DoNotOptimize(expiring);
    }
    state.counters["expiring"] = static_cast<double>(expiring);
}
BENCHMARK(BM_ExpiringLines)->Name("ExpiringLines")->Arg(300'000)->Unit(benchmark::kMillisecond);

}  // namespace
