// qmeshctl lines-export of a large listing, CSV and JSON, against qmesh-central on loopback. The server runs in a
// child process, so that `peak_growth_MiB` (the rise of this process's peak resident set over the export) is
// qmeshctl's own; `output_MiB` is what it wrote.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "central/accounts.h"
#include "central/central_server.h"
#include "central/demo_seed.h"
#include "central/log.h"
#include "cli/ctl.h"
#include "support/allocator.h"
#include "support/date_time.h"
#include "fixtures/child_server.h"
#include "fixtures/process_memory.h"

using namespace qmesh;

namespace {

constexpr const char* kPassword = "bench-pw";

// Counts what is written and keeps nothing.
class CountingBuffer : public std::streambuf {
public:
    size_t count = 0;

protected:
    int overflow(int c) override {
        ++count;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<size_t>(n);
        return n;
    }
};

// qmesh-central with `lines` lines, in a child process.
void ServeLines(int lines, const bench::ChildServer::Ready& ready) {
    central::SetLogLevel(central::LogLevel::Warning);
    central::CentralServer server{central::CentralOptions{}};
    std::string error;
    bool seeded = false;
    if (server.Open(&error)) {
        auto lock = server.GetStore().Lock();
        const double now = support::OleNow();
        seeded = central::SeedLines(server.GetStore(), lines, now, &error) &&
                 server.GetStore().PutAccount(central::MakeAccount("admin", kPassword, central::kRoleAdministrator,
                                                                   0.0, support::OleDateAddDays(now, 30)));
    }
    ready(seeded && server.Start("127.0.0.1", 0, &error) ? server.Port() : 0);
}

// qmeshctl `command` (its arguments after the login options) over a listing of state.range(0) lines.
void BM_ListingCommand(benchmark::State& state, std::vector<const char*> command) {
    const int lines = static_cast<int>(state.range(0));
    support::TuneAllocator();  // as qmeshctl does
    const bench::ChildServer central([lines](const auto& ready) { ServeLines(lines, ready); }, SIGTERM);
    if (central.Port() == 0) return state.SkipWithError("qmesh-central did not start");
    const std::string server = "127.0.0.1:" + std::to_string(central.Port());
    // A settings file of its own (nothing of the machine's settings applies), with a long wait: the figure is the
    // time, a slow run must not turn into a failure.
    char configPath[] = "/tmp/qmesh-bench-XXXXXX";
    const int configFd = ::mkstemp(configPath);
    if (configFd < 0) return state.SkipWithError("no settings file");
    ::close(configFd);
    std::ofstream(configPath) << "[server]\ntimeout_ms = 60000\n";
    std::vector<const char*> argv = {"qmeshctl", "--config", configPath, "--server", server.c_str(),
                                     "--user",   "admin",    "--password", kPassword};
    argv.insert(argv.end(), command.begin(), command.end());
    double peakGrowth = 0;
    size_t written = 0;
    double firstMs = -1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CountingBuffer counter;
        std::ostream out(&counter);
        std::ostringstream err;
        ::malloc_trim(0);  // room kept from the run before would hide this run's growth
        const double before = qmesh::bench::StatusMiB("VmRSS");
        qmesh::bench::ResetPeak();
        const int status = cli::Main(static_cast<int>(argv.size()), argv.data(), out, err);
        peakGrowth = std::max(peakGrowth, qmesh::bench::StatusMiB("VmHWM") - before);
        written = counter.count;
        if (status != 0) return state.SkipWithError(err.str().c_str());
        if (firstMs < 0)
            firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // The first export finds no listing kept by the server: the server builds it from the database.
    state.counters["first_ms"] = firstMs;
    ::unlink(configPath);
    state.counters["output_MiB"] = static_cast<double>(written) / (1 << 20);
    state.counters["peak_growth_MiB"] = peakGrowth;
}
BENCHMARK_CAPTURE(BM_ListingCommand, csv, {"lines-export", "--format", "csv"})
    ->Name("ExportLines/csv")
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ListingCommand, json, {"lines-export", "--format", "json"})
    ->Name("ExportLines/json")
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// `lines` (one JSON document) as the listing inflates; 2,100,000 seeded lines make a listing of roughly 300 MiB
// (about 150 bytes a line).
BENCHMARK_CAPTURE(BM_ListingCommand, lines, {"lines"})
    ->Name("ListLines")
    ->Arg(300'000)
    ->Arg(2'100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
