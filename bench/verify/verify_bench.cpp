// Line verification and the HTTP client on loopback: 200 socks5 verifications through one microsocks, and
// 1,000 sequential GETs of a 1 KiB page.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <atomic>
#include <string>

#include "http/http_client.h"
#include "netpeers/clean_environment.h"
#include "netpeers/local_web.h"
#include "netpeers/proxy_daemons.h"
#include "verify/verify_line.h"

using namespace qmesh;

namespace {

// Threads of this process right now.
int ThreadCount() {
    int count = 0;
    // Each entry is one thread, named by its id; the dot check drops "." and "..". If the
    // directory cannot be opened the count stays 0, which leaves a running maximum as it was.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

void VerifyLines(benchmark::State& state) {
    netpeers::ClearQmeshEnvironment();
    netpeers::LocalWeb web;
    netpeers::ServeLookups(web);
    netpeers::Microsocks proxy("buyer", "secret");
    if (!proxy.Ready()) {
        state.SkipWithError("microsocks did not start");
        return;
    }
    verify::VerifySettings settings;
    settings.services = {"127.0.0.1", "127.0.0.1", web.Port(), 15000};
    settings.startDelayMs = 0;
    const int lines = static_cast<int>(state.range(0));
    // User and password must match those the proxy was started with above, or no verification gets
    // through it.
    const std::string lineText = "127.0.0.1/" + std::to_string(proxy.Port()) + "/buyer/secret/30";
    int peakThreads = 0, peakRunner = 0;
    for (auto _ : state) {
        // The tasks hold this by reference, so it is declared before the runner and outlives it. A
        // new runner per iteration puts its construction and teardown into the measured time.
        std::atomic<int> answered{0};
        verify::VerifyRunner runner;
        for (int i = 0; i < lines; ++i) {
            runner.Submit([&] {
                peakThreads = std::max(peakThreads, ThreadCount());  // a racy maximum is fine for a report
                const auto fields = verify::ParseLineText(lineText);
                if (verify::VerifyFields(*fields, protocol::LineType::Socks5, settings).answered) ++answered;
            });
        }
        // The tasks count their successes as they run, so the total is complete only after this
        // wait; comparing it with the number of lines earlier could report a false failure.
        runner.WaitIdle();
        // Overwritten each time, so the counter shows the last iteration's runner, while the
        // process peak covers all iterations.
        peakRunner = runner.PeakThreads();
        if (answered != lines) state.SkipWithError("a verification failed");
    }
    state.counters["runner_threads"] = peakRunner;
    state.counters["process_threads_peak"] = peakThreads;  // with the web service's connection threads
}
BENCHMARK(VerifyLines)->Arg(200)->Unit(benchmark::kMillisecond);

void FetchWithHandles(benchmark::State& state) {
    netpeers::ClearQmeshEnvironment();
    netpeers::LocalWeb web;
    web.SetPage("/page", {std::string(1024, 'k'), "Content-Type: text/html\r\n"});
    http::HttpRequestOptions options;
    options.url = web.Url("/page");
    const int requests = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // One iteration is the whole batch: with 1,000 requests, a reported 250 ms means 250
        // microseconds per GET.
        for (int i = 0; i < requests; ++i) {
            if (http::FetchWithHandles(options).size() != 1024) {
                state.SkipWithError("a request failed");
                return;
            }
        }
    }
}
BENCHMARK(FetchWithHandles)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
