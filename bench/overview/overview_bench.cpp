// The line overview on 100,000 lines: the listing parses (from the GBK answer text, so with the conversion to
// UTF-8), the table load of a query, and the column sort by a text, a number and a date-time column (also on a
// million lines: the header sort makes a new table from the one shown).
//
// Each benchmark reports `first_ms`, the time of its very first iteration: run one benchmark per process
// (--benchmark_filter) to read it as the first run of a fresh process. `held_MiB` is the memory the result
// holds (records, or the table with its rows). The allocator is tuned as the programs tune it; set
// QMESH_BENCH_NO_TUNE=1 to measure glibc's defaults.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "fixtures/line_listing.h"
#include "formats/line_listing.h"
#include "overview/overview_sort.h"
#include "overview/overview_table.h"
#include "overview/pooled_parse.h"
#include "support/allocator.h"
#include "support/text.h"

using namespace qmesh;
using bench::Utf8Listing;
using namespace qmesh::overview;

namespace {

const bool kTuned = [] {
    const char* off = std::getenv("QMESH_BENCH_NO_TUNE");
    if (off && *off == '1') return false;
    support::TuneAllocator();
    return true;
}();

const std::string& Utf8(int lines) {
    static std::map<int, std::string> texts;
    auto found = texts.find(lines);
    if (found == texts.end()) found = texts.emplace(lines, Utf8Listing(lines)).first;
    return found->second;
}

const std::string& Gbk(int lines) {
    static std::map<int, std::string> texts;
    auto found = texts.find(lines);
    if (found == texts.end()) found = texts.emplace(lines, support::Utf8ToGbk(Utf8(lines))).first;
    return found->second;
}

double HeldMiB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

// Times the first iteration of this benchmark in the process.
class FirstRun {
public:
    explicit FirstRun(double& slot) : m_slot(slot), m_start(std::chrono::steady_clock::now()) {}
    ~FirstRun() {
        if (m_slot < 0)
            m_slot = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    double& m_slot;
    std::chrono::steady_clock::time_point m_start;
};

void Report(benchmark::State& state, double firstMs, double heldMiB) {
    state.counters["first_ms"] = firstMs;
    state.counters["held_MiB"] = heldMiB;
    state.SetLabel(kTuned ? "tuned allocator" : "default allocator");
}

void BM_ParseLineListing(benchmark::State& state) {
    const std::string& gbk = Gbk(static_cast<int>(state.range(0)));
    static double first = -1;
    double held = 0;
    for (auto _ : state) {
        FirstRun timer(first);
        const double before = HeldMiB();
        std::vector<LineRecord> records = ParseLineListing(support::GbkToUtf8(gbk));
        held = HeldMiB() - before;
        benchmark::DoNotOptimize(records.data());
    }
    Report(state, first, held);
}

void BM_ParseLineListingPooled(benchmark::State& state) {
    const std::string& gbk = Gbk(static_cast<int>(state.range(0)));
    const bool keys = state.range(1) != 0;
    static double first[2] = {-1, -1};
    double held = 0;
    for (auto _ : state) {
        FirstRun timer(first[keys]);
        const double before = HeldMiB();
        PooledParseResult result = ParseLineListingPooled(support::GbkToUtf8(gbk), keys);
        held = HeldMiB() - before;
        if (!result.ok) state.SkipWithError("no pool");
        benchmark::DoNotOptimize(result.records.data());
    }
    Report(state, first[keys], held);
}

void BM_LoadOverviewTable(benchmark::State& state) {
    const std::string& utf8 = Utf8(static_cast<int>(state.range(0)));
    static double first = -1;
    double held = 0;
    for (auto _ : state) {
        FirstRun timer(first);
        const OverviewTablePtr table = LoadOverviewTable(utf8, LineFilter::AllLines());
        held = static_cast<double>(table->HeldBytes()) / (1 << 20);
    }
    Report(state, first, held);
}

void BM_SortOverviewTable(benchmark::State& state) {
    const std::string& utf8 = Utf8(static_cast<int>(state.range(0)));
    const int column = static_cast<int>(state.range(1));
    static std::map<std::pair<int64_t, int>, double> firsts;
    double& first = firsts.try_emplace({state.range(0), column}, -1).first->second;
    const OverviewTablePtr table = LoadOverviewTable(utf8, LineFilter::AllLines());  // rows as a query leaves them
    double held = 0;
    for (auto _ : state) {
        FirstRun timer(first);
        const OverviewTablePtr sorted =
            SortOverviewTable(*table, column, SortDirection::Descending, OverviewColumns()[column].sortKind, false);
        held = static_cast<double>(sorted->HeldBytes()) / (1 << 20);
    }
    Report(state, first, held);
    state.SetLabel(std::string(OverviewColumns()[column].title) +
                   (kTuned ? ", tuned allocator" : ", default allocator"));
}

}  // namespace

BENCHMARK(BM_ParseLineListing)->Name("ParseLineListing")->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineListingPooled)
    ->Name("ParseLineListingPooled")
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->ArgNames({"", "keys"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOverviewTable)->Name("LoadOverviewTable")->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortOverviewTable)
    ->Name("SortOverviewTable")
    ->Args({100'000, kColumnUser})
    ->Args({100'000, kColumnMaxConnections})
    ->Args({100'000, kColumnExpiryDate})
    ->Args({1'000'000, kColumnUser})
    ->Args({1'000'000, kColumnProject})
    ->Args({1'000'000, kColumnMaxConnections})
    ->Args({1'000'000, kColumnExpiryDate})
    ->Args({1'000'000, kColumnCreatedAt})
    ->ArgNames({"", "column"})
    ->Unit(benchmark::kMillisecond);
