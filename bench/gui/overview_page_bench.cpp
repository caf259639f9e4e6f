// The 总览 page end to end (offscreen): a whole line query of 100,000 lines from the answer bytes to the rows
// shown, with the memory those rows hold; against qmesh-central on loopback, the whole query of 100,000, 300,000
// and 1,000,000 lines, the line count of every server, and a bulk remark change of 1,000 lines.
//
// RunLineQuery: the sender hands back prepared answer bytes (the compressed GBK listing the central server
// sends), so the figure is the console's alone: decompression, GBK to UTF-8, parse, filter, table fill, the
// after-query sort and the list's row count arriving on the GUI thread. `rss_growth_MiB` is the growth of the
// process's resident set from before the first query to after it (the table's first 50,000 rows are
// allocated before, when the page is created). RunBulkOperation: one "通讯_修改线路信息" per selected line, each
// waiting for its answer, with the log lines, until the summary.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "central/accounts.h"
#include "central/central_server.h"
#include "central/demo_seed.h"
#include "central/log.h"
#include "commands/account.h"
#include "protocol/catalogue.h"
#include "commands/scripted_sender.h"
#include "fixtures/child_server.h"
#include "fixtures/line_listing.h"
#include "fixtures/loopback_central.h"
#include "fixtures/process_memory.h"
#include "gui_support/scripted_dialogs.h"
#include "gui_support/test_application.h"
#include "link/frames.h"
#include "link/items.h"
#include "overview/overview_model.h"
#include "overview/overview_page.h"
#include "support/allocator.h"
#include "support/date_time.h"
#include "support/text.h"

using namespace qmesh;
using bench::Utf8Listing;

namespace {

using bench::RssMiB;

// The process as the console starts it: the allocator tuned before any thread runs, then the application.
void StartConsoleProcess() {
    support::TuneAllocator();
    gui_support::EnsureApplication();
}

// The time of a benchmark's first run (against qmesh-central: the one that finds no kept listing), and the mean of
// the runs after it (the kept listing).
class FirstRunTime {
public:
    void Start() { m_clock.start(); }
    void Stop() {
        const double ms = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
        if (m_ms < 0) {
            m_ms = ms;
        } else {
            m_laterMs += ms;
            ++m_later;
        }
    }
    double Ms() const { return m_ms; }
    double LaterMs() const { return m_later ? m_laterMs / m_later : -1; }

private:
    QElapsedTimer m_clock;
    double m_ms = -1;
    double m_laterMs = 0;
    int m_later = 0;
};

struct Page {
    QWidget window;
    QLabel status;
    overview::OverviewPage* page = new overview::OverviewPage(&window);

    explicit Page(link::RequestSender& link) {
        overview::OverviewServices services;
        services.link = &link;
        services.allows = [](protocol::Command) { return true; };
        services.window = &window;
        services.status = &status;
        page->Attach(std::move(services));
        page->ServerCombo()->addItems({QStringLiteral("所有服务器"), QStringLiteral("10.8.0.1:9000&香港节点0")});
    }

    // RunLineQuery of all servers, until its rows are shown.
    int Query() {
        page->ServerCombo()->setCurrentIndex(0);
        page->StartLineQuery(overview::LineQueryKind::AllLines);
        gui_support::RunEventsUntil([&] { return !page->Busy(); });
        QCoreApplication::processEvents();
        return page->Model()->rowCount();
    }
};

void BM_RunLineQuery(benchmark::State& state) {
    StartConsoleProcess();
    const int lines = static_cast<int>(state.range(0));
    const link::Bytes answer = link::CompressFrame(support::Utf8ToGbk(Utf8Listing(lines)));
    // The listing texts built for the answer are gone: hand their room back, so that rss_MiB is the page's.
    ::malloc_trim(0);
    // Every request gets the listing, but the server time asked first.
    testing::FixedAnswerSender sender(answer);
    sender.AnswerCommand(link::TextItem(protocol::Info(protocol::Command::GetServerTime).name),
                         link::DateTimeItem(support::OleDateFromCivil({2025, 6, 1, 0, 0, 0})));
    Page page(sender);
    const double before = RssMiB();
    double growth = -1;
    int rows = 0;
    for (auto _ : state) {
        rows = page.Query();
        if (growth < 0) growth = RssMiB() - before;
    }
    if (rows != lines) state.SkipWithError("not every line was shown");
    state.counters["rows"] = rows;
    state.counters["rss_growth_MiB"] = growth;
    state.counters["answer_MiB"] = static_cast<double>(answer.size()) / (1 << 20);
    state.counters["rss_MiB"] = RssMiB();  // the whole process: the console alone, no server in it
}
BENCHMARK(BM_RunLineQuery)
    ->Name("RunLineQuery")
    ->Arg(100'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// qmesh-central in this process on a loopback port, holding `lines` generated lines, and a console link logged in
// as its administrator.
struct LoopbackCentral {
    central::CentralServer server{central::CentralOptions{}};
    link::ServerLink client;
    std::string error;

    explicit LoopbackCentral(int lines) {
        central::SetLogLevel(central::LogLevel::Warning);
        if (!server.Open(&error)) return;
        {
            auto lock = server.GetStore().Lock();
            if (!central::SeedLines(server.GetStore(), lines, support::OleNow(), &error)) return;
            if (!bench::PutAdministrator(server.GetStore())) {
                error = "no account";
                return;
            }
        }
        // A long wait: the figure is the time; a slow run must not turn into a failure.
        error = bench::StartAndLogIn(server, client, 60000);
    }
    ~LoopbackCentral() {
        client.Close();
        server.Stop();
    }
    bool Ready() const { return error.empty(); }
};

// The CPU time of this process so far, all its threads: on a shared machine, the console's own share of a run.
double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// qmesh-central in a child process, holding `lines` generated lines and the administrator; ready() gets its port.
void ServeLines(int lines, const bench::ChildServer::Ready& ready) {
    central::SetLogLevel(central::LogLevel::Warning);
    central::CentralServer server{central::CentralOptions{}};
    std::string error;
    bool seeded = false;
    if (server.Open(&error)) {
        auto lock = server.GetStore().Lock();
        seeded = central::SeedLines(server.GetStore(), lines, support::OleNow(), &error) &&
                 bench::PutAdministrator(server.GetStore());
    }
    ready(seeded && server.Start("127.0.0.1", 0, &error) ? server.Port() : 0);
}

// Click to rows for all lines against qmesh-central: the server builds, converts and compresses the listing (the
// first time; later queries get the listing it kept, as nothing changed), the console decodes it, builds the
// table and shows it. The server runs in a child process, so that `rss_MiB` is the console's alone (the process
// after its queries; `rss_growth_MiB` its growth over the first query); `central_rss_MiB` is the server's.
// `first_console_cpu_ms` and `warm_console_cpu_ms` are the console's CPU time over the first query and the mean
// over the later ones (the figures a busy machine spoils least).
// Run one case per process: the memory a case leaves free stays with the process.
void BM_QueryAllLines(benchmark::State& state) {
    StartConsoleProcess();
    const int lines = static_cast<int>(state.range(0));
    const bench::ChildServer central([lines](const auto& ready) { ServeLines(lines, ready); }, SIGTERM);
    if (central.Port() == 0) return state.SkipWithError("qmesh-central did not start");
    link::ServerLink client;
    // A long wait: the figure is the time; a slow run must not turn into a failure.
    const std::string error = bench::LogIn(client, central.Port(), 60000);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    Page page(client);
    const double before = RssMiB();
    double growth = -1;
    double firstCpuMs = -1;
    double warmCpuMs = 0;
    int rows = 0;
    FirstRunTime first;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuMs();
        first.Start();
        rows = page.Query();
        first.Stop();
        const double cpuMs = ProcessCpuMs() - cpuBefore;
        if (firstCpuMs < 0)
            firstCpuMs = cpuMs;
        else
            warmCpuMs += cpuMs;
        if (growth < 0) growth = RssMiB() - before;
    }
    state.counters["first_ms"] = first.Ms();
    state.counters["warm_ms"] = first.LaterMs();
    state.counters["first_console_cpu_ms"] = firstCpuMs;
    state.counters["warm_console_cpu_ms"] = state.iterations() > 1 ? warmCpuMs / (state.iterations() - 1) : -1;
    if (rows < lines)
        state.SkipWithError(
            ("not every line was shown: " + std::to_string(rows) + ", " + page.status.text().toStdString()).c_str());
    state.counters["rows"] = rows;
    state.counters["rss_growth_MiB"] = growth;
    state.counters["rss_MiB"] = RssMiB();
    state.counters["central_rss_MiB"] = bench::StatusMiB("VmRSS", std::to_string(central.Pid()));
    client.Close();
}
BENCHMARK(BM_QueryAllLines)
    ->Name("QueryAllLines")
    ->Arg(100'000)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// CountServerLines of all servers: click to the count shown. A 1 ms timer on the GUI thread measures the longest
// time the GUI thread did not get to its events (`gui_max_block_ms`).
void BM_CountServerLines(benchmark::State& state) {
    StartConsoleProcess();
    const int lines = static_cast<int>(state.range(0));
    LoopbackCentral central(lines);
    if (!central.Ready()) return state.SkipWithError(central.error.c_str());
    Page page(central.client);
    gui_support::ScopedScriptedDialogs dialogs;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    FirstRunTime first;
    for (auto _ : state) {
        first.Start();
        const size_t shown = dialogs->Calls().size();
        page.page->SearchServerCombo()->setCurrentIndex(0);
        sinceTick.start();
        ticker.start();
        page.page->CountServerLines();
        gui_support::RunEventsUntil([&] { return dialogs->Calls().size() != shown; });
        ticker.stop();
        first.Stop();
    }
    state.counters["gui_max_block_ms"] = static_cast<double>(longestGap);
    state.counters["first_ms"] = first.Ms();
    state.counters["warm_ms"] = first.LaterMs();
}
BENCHMARK(BM_CountServerLines)->Name("CountServerLines")->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RunBulkOperation(benchmark::State& state) {
    StartConsoleProcess();
    const int lines = static_cast<int>(state.range(0));
    LoopbackCentral central(lines);
    if (!central.Ready()) return state.SkipWithError(central.error.c_str());
    link::ServerLink& client = central.client;
    gui_support::ScopedScriptedDialogs dialogs;
    dialogs->SetDefaultYesNo(true);
    Page page(client);
    const int listed = page.Query();
    if (listed < lines) {
        const std::string why =
            "the query listed " + std::to_string(listed) + " lines, status " + page.status.text().toStdString();
        return state.SkipWithError(why.c_str());
    }
    int round = 0;
    for (auto _ : state) {
        // The first `lines` rows (the seed adds the demo lines as well).
        QTableView* list = page.page->LineList();
        list->clearSelection();
        list->selectionModel()->select(QItemSelection(list->model()->index(0, 0), list->model()->index(lines - 1, 0)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        dialogs->QueueText("备注" + std::to_string(++round));
        page.page->RunBulkOperation(overview::BulkOperation::ChangeRemark);
        gui_support::RunEventsUntil([&] { return !page.page->Busy(); });
    }
    const auto calls = dialogs->Calls();
    const std::string expected = "成功：" + std::to_string(lines) + " ，失败：0";
    if (calls.empty() || calls.back().text.rfind(expected, 0) != 0) state.SkipWithError("not every line changed");
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_RunBulkOperation)->Name("RunBulkOperation")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
