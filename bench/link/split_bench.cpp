// The client's memory for one split transfer near its byte cap: the answer (an incompressible listing frame, as
// the central server stores one) comes from a test peer in a child process, so the figure is the client's alone.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "link/frames.h"
#include "link/server_link.h"
#include "support/allocator.h"
#include "testpeer/test_peer.h"
#include "fixtures/child_server.h"
#include "fixtures/process_memory.h"

using namespace qmesh::link;
using qmesh::testpeer::Request;
using qmesh::testpeer::TestPeer;

namespace {

// A test peer in a child process that answers every request with a split transfer of `answerBytes` in 1 MiB parts.
void ServeSplitAnswer(size_t answerBytes, const qmesh::bench::ChildServer::Ready& ready) {
    Bytes listing(answerBytes, '\0');
    std::mt19937_64 random(7);
    for (size_t at = 0; at + 8 <= listing.size(); at += 8) {
        const uint64_t value = random();
        std::memcpy(listing.data() + at, &value, 8);
    }
    const Bytes frame = CompressFrame(listing, kStoredLevel);
    Bytes().swap(listing);
    TestPeer peer;
    peer.SetScript([&](TestPeer& p, const Request& r) { p.AnswerSplitFrame(r, frame, 1 << 20); });
    ready(peer.Port());
}

void BM_SplitTransferPeak(benchmark::State& state) {
    const size_t answerBytes = static_cast<size_t>(state.range(0)) << 20;
    qmesh::support::TuneAllocator();  // as qmeshctl does
    const qmesh::bench::ChildServer peer([&](const auto& ready) { ServeSplitAnswer(answerBytes, ready); });
    if (peer.Port() == 0) return state.SkipWithError("the test peer did not start");
    ServerLink link;
    LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = peer.Port();
    settings.defaultTimeoutMs = 60000;
    if (!link.SetUp(settings, [](NoticeKind) {})) return state.SkipWithError("cannot connect to the test peer");
    double peakGrowth = 0;
    for (auto _ : state) {
        const double before = qmesh::bench::StatusMiB("VmRSS");
        qmesh::bench::ResetPeak();
        const Reply reply = link.SendRequest({TextItem("通讯_获取线路信息"), Bytes()});
        peakGrowth = std::max(peakGrowth, qmesh::bench::StatusMiB("VmHWM") - before);
        if (reply.bytes.size() != answerBytes) return state.SkipWithError(DescribeReply(reply).c_str());
    }
    state.counters["answer_MiB"] = static_cast<double>(state.range(0));
    state.counters["cap_MiB"] = static_cast<double>(kMaxAnswerBytes >> 20);
    state.counters["peak_growth_MiB"] = peakGrowth;
}

}  // namespace

BENCHMARK(BM_SplitTransferPeak)->Arg(64)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
