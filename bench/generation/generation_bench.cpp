// Line generation: the preview's selection over a large listing, and a submission of 1,000 lines through
// qmesh-central on loopback with the result file written.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "central/accounts.h"
#include "central/central_server.h"
#include "central/log.h"
#include "commands/account.h"
#include "commands/servers.h"
#include "fixtures/line_listing.h"
#include "fixtures/loopback_central.h"
#include "generation/preview.h"
#include "generation/submission.h"
#include "netpeers/delay_proxy.h"
#include "overview/pooled_parse.h"
#include "support/date_time.h"

using namespace qmesh;

namespace {

std::vector<formats::ServerRecord> Servers(int servers, int ipsPerServer) {
    std::vector<formats::ServerRecord> records;
    for (int s = 0; s < servers; ++s) {
        formats::ServerRecord record{
            "10.9.0." + std::to_string(s) + ":9000", "node" + std::to_string(s), {}, 1.5, -1, -1, -1, 1080, 9191};
        // Server 8 shares its addresses with the listing's lines ("10.8.8.x"), so that the project rule bites.
        for (int k = 0; k < ipsPerServer; ++k)
            record.entryIps.push_back(s == 8 ? "10.8.8." + std::to_string(k % 250)
                                             : std::to_string(s + 20) + "." + std::to_string(k % 250) + "." +
                                                   std::to_string(k / 250) + ".1");  // one IP per segment
        records.push_back(std::move(record));
    }
    return records;
}

// RunPreview without the two requests: the pooled parse of a 100,000-line listing with its IP/project keys and
// the selection of 1,000 rows over 50 servers × 2,000 entry IPs, segment checks and user-name suffixes on.
void PreviewBench(benchmark::State& state) {
    const std::string listing = bench::Utf8Listing(100'000);
    const auto servers = Servers(50, 2000);
    generation::PreviewSettings settings;
    settings.count = static_cast<int>(state.range(0));
    settings.userBase = "buyer";
    settings.password = "pw";
    settings.validityText = "30";
    settings.randomSuffix = true;
    settings.project = "游戏A";
    settings.segmentA = settings.segmentB = settings.segmentC = true;
    generation::RandomSource random;
    size_t rows = 0;
    for (auto _ : state) {
        overview::PooledParseResult parsed = overview::ParseLineListingPooled(listing, true);
        if (!parsed.ok) return state.SkipWithError("no pool");
        rows = generation::SelectPreviewRows(settings, servers, parsed.keySet, random).size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// Opens `server` with one line server of `count` entry IPs (returned) and the administrator; empty on failure.
std::optional<formats::ServerRecord> SeedSubmission(central::CentralServer& server, int count, std::string* error) {
    central::SetLogLevel(central::LogLevel::Warning);
    if (!server.Open(error)) return std::nullopt;
    formats::ServerRecord lineServer = Servers(1, count)[0];
    auto lock = server.GetStore().Lock();
    bool added = false;
    if (!server.GetStore().SaveServer(lineServer, &added) || !bench::PutAdministrator(server.GetStore())) {
        *error = "seeding failed";
        return std::nullopt;
    }
    return lineServer;
}

// The rows of run `run`: one per entry IP, with user names of their own.
std::vector<generation::PreviewRow> RowsOfRun(const formats::ServerRecord& lineServer, int count, int run) {
    std::vector<generation::PreviewRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(
            {lineServer.entryIps[i] + "/1080/r" + std::to_string(run) + "u" + std::to_string(i) + "/pw/30天", "node0"});
    }
    return rows;
}

// Each benchmark iteration: FetchServerRecords, then one "通讯_添加线路" per row of a fresh run (with
// `file`, the result file written too). Counts the lines created.
void SubmitIterations(benchmark::State& state, link::ServerLink& client, const formats::ServerRecord& lineServer,
                      const std::filesystem::path& file = {}) {
    const int count = static_cast<int>(state.range(0));
    generation::SubmitSettings submit;
    submit.project = "bench";
    submit.charged = false;  // the administrator: lines cost nothing, so the rows may go in flight
    int run = 0;
    int created = 0;
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<generation::PreviewRow> rows = RowsOfRun(lineServer, count, ++run);
        state.ResumeTiming();
        const auto fetched = commands::FetchServerRecords(client, true);
        if (!fetched.Ok()) return state.SkipWithError("no server listing");
        const auto report = generation::SubmitRows(client, rows, fetched.value.records, fetched.value.clock, submit);
        if (!file.empty() && !generation::WriteResultFile(file, report.fileText, &error))
            return state.SkipWithError(error.c_str());
        created = report.created;
    }
    state.counters["created"] = created;
}

// SubmitLines in line mode: FetchServerRecords, one "通讯_添加线路" per row, the result file.
void SubmitBench(benchmark::State& state) {
    central::CentralServer server(central::CentralOptions{});
    std::string error;
    const auto lineServer = SeedSubmission(server, static_cast<int>(state.range(0)), &error);
    if (!lineServer) return state.SkipWithError(error.c_str());
    link::ServerLink client;
    error = bench::StartAndLogIn(server, client);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    const auto file =
        std::filesystem::temp_directory_path() / ("qmesh_submit_bench_" + std::to_string(::getpid())) / "result.txt";
    SubmitIterations(state, client, *lineServer, file);
    std::filesystem::remove_all(file.parent_path());
    server.Stop();
}

// SubmitLines against a distant central server: a relay adds 25 ms to each direction (a 50 ms round trip), with
// `inFlight` requests outstanding ([link] in_flight; 1: one at a time).
void SubmitRemoteBench(benchmark::State& state, int inFlight) {
    central::CentralServer server(central::CentralOptions{});
    std::string error;
    const auto lineServer = SeedSubmission(server, static_cast<int>(state.range(0)), &error);
    if (!lineServer) return state.SkipWithError(error.c_str());
    if (!server.Start("127.0.0.1", 0, &error)) return state.SkipWithError(error.c_str());
    netpeers::DelayProxy distance(server.Port(), {.oneWay = std::chrono::milliseconds(25)});
    link::ServerLink client;
    error = bench::LogIn(client, distance.Port(), 0, inFlight);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    SubmitIterations(state, client, *lineServer);
    client.Close();
    server.Stop();
}

const auto* kPreview =
    benchmark::RegisterBenchmark("RunPreview", PreviewBench) -> Arg(1000) -> Unit(benchmark::kMillisecond);
const auto* kSubmit = benchmark::RegisterBenchmark("SubmitLines", SubmitBench) -> Arg(1000)
                          -> Unit(benchmark::kMillisecond) -> Iterations(3);

const auto* kSubmitRemote = benchmark::RegisterBenchmark("SubmitLinesRemote", SubmitRemoteBench, 16) -> Arg(1000)
                                -> Unit(benchmark::kMillisecond) -> Iterations(1);
const auto* kSubmitRemoteOneAtATime = benchmark::RegisterBenchmark("SubmitLinesRemoteOneAtATime", SubmitRemoteBench, 1)
                                          -> Arg(100) -> Unit(benchmark::kMillisecond) -> Iterations(1);

}  // namespace
