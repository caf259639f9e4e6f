// qmeshctl lines-import against a distant qmesh-central: a relay adds 25 ms to each direction (a 50 ms round
// trip), with `inFlight` requests outstanding ([link] in_flight; 1: one at a time). Each iteration imports a file
// of fresh lines, logging in included, as an operator's run would.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "central/central_server.h"
#include "central/log.h"
#include "cli/ctl.h"
#include "fixtures/loopback_central.h"
#include "netpeers/delay_proxy.h"

using namespace qmesh;

namespace {

void ImportRemoteBench(benchmark::State& state, int inFlight) {
    const int rows = static_cast<int>(state.range(0));
    central::SetLogLevel(central::LogLevel::Warning);
    central::CentralServer server(central::CentralOptions{});
    std::string error;
    if (!server.Open(&error)) return state.SkipWithError(error.c_str());
    {
        auto lock = server.GetStore().Lock();
        bool added = false;
        const formats::ServerRecord lineServer{"10.9.0.1:9000", "node0", {"198.18.0.1"}, 1.5, -1, -1, -1, 1080, 9191};
        if (!server.GetStore().SaveServer(lineServer, &added) || !bench::PutAdministrator(server.GetStore()))
            return state.SkipWithError("seeding failed");
    }
    if (!server.Start("127.0.0.1", 0, &error)) return state.SkipWithError(error.c_str());
    netpeers::DelayProxy distance(server.Port(), {.oneWay = std::chrono::milliseconds(25)});

    const auto dir = std::filesystem::temp_directory_path() / ("qmesh_import_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Settings of its own (nothing of the machine's applies), with a long wait: the figure is the time, a slow run
    // must not turn into a failure.
    const std::string config = (dir / "qmesh.ini").string();
    std::ofstream(config) << "[server]\ntimeout_ms = 60000\n[link]\nin_flight = " << inFlight << "\n";
    const std::string address = "127.0.0.1:" + std::to_string(distance.Port());
    const std::string file = (dir / "lines.csv").string();
    const char* argv[] = {"qmeshctl", "--config",   config.c_str(),        "--server",     address.c_str(), "--user",
                          "admin",    "--password", bench::kAdminPassword, "lines-import", file.c_str()};
    int run = 0;
    std::string report;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream csv(file);
            csv << "node,user,password,type,days,address\n";
            ++run;
            for (int i = 0; i < rows; ++i) csv << "node0,r" << run << "u" << i << ",pw,socks5,30,198.18.0.1/1080\n";
        }
        state.ResumeTiming();
        std::ostringstream out, err;
        if (cli::Main(static_cast<int>(std::size(argv)), argv, out, err) != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
        report = out.str();
    }
    std::filesystem::remove_all(dir);
    server.Stop();
    const std::string created = "\"created\": " + std::to_string(rows) + ",";
    if (!report.empty() && report.find(created) == std::string::npos) state.SkipWithError("not every line created");
    state.counters["created"] = report.empty() ? 0 : rows;
}

const auto* kImportRemote = benchmark::RegisterBenchmark("ImportLinesRemote", ImportRemoteBench, 16) -> Arg(1000)
                                -> Unit(benchmark::kMillisecond) -> Iterations(1);
const auto* kImportRemoteOneAtATime = benchmark::RegisterBenchmark("ImportLinesRemoteOneAtATime", ImportRemoteBench, 1)
                                          -> Arg(100) -> Unit(benchmark::kMillisecond) -> Iterations(1);

}  // namespace
