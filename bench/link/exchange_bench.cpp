// One small request/answer pair over loopback against the test peer; reports the median round trip too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "link/server_link.h"
#include "testpeer/test_peer.h"

using namespace qmesh::link;

// The library may call this several times with growing iteration counts; each call builds its own
// peer and link and keeps its own samples.
static void BM_Exchange(benchmark::State& state) {
    // Declared before the link, so the link is destroyed first, while the peer still exists.
    qmesh::testpeer::TestPeer peer;
    ServerLink link;
    LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = peer.Port();
    if (!link.SetUp(settings, [](NoticeKind) {})) {
        state.SkipWithError("cannot connect to the test peer");
        return;
    }
    // Sealed once outside the loop, so the samples leave out building the request and every
    // iteration sends the same bytes.
    Bytes payload = SealEnvelope(SerializeItems({TextItem("通讯_获取用户余额"), Bytes()}), settings.key);
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!link.Exchange(payload, 10000).Answered()) state.SkipWithError("exchange failed");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // The upper median: four samples give index 2, the third smallest. With no samples, that index
    // would read past the end.
    if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
}
BENCHMARK(BM_Exchange)->Unit(benchmark::kMicrosecond);
