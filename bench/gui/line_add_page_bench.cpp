// The 线路添加 page (offscreen) against qmesh-central on loopback: a preview of 1,000 rows and their submission in
// line mode with the result file, as the operator runs them. `max_event_gap_ms` is the longest the GUI thread
// went without serving its event loop during the submission (a timer ticks every 5 ms): the run is on a thread
// of its own, so this stays small.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "fixtures/loopback_central.h"
#include "central/accounts.h"
#include "central/central_server.h"
#include "central/log.h"
#include "commands/account.h"
#include "generation/line_add_page.h"
#include "gui_support/scripted_dialogs.h"
#include "gui_support/test_application.h"
#include "support/date_time.h"

using namespace qmesh;

namespace {


// Seeds one server record with `count` entry IPs in an in-process central server, logs a client in
// over loopback and attaches a page to that client. Each pass selects a new project and builds its
// preview with the clock paused, then times the submission alone while a ticker measures
// event-loop gaps. The result column of the preview rows is read back afterwards, again off the
// clock. `run` and `maxGap` carry over between passes, whereas `created` describes the last pass
// only.
void BM_SubmitLinesPage(benchmark::State& state) {
    gui_support::EnsureApplication();
    const int count = static_cast<int>(state.range(0));
    central::SetLogLevel(central::LogLevel::Warning);
    central::CentralServer server{central::CentralOptions{}};
    std::string error;
    if (!server.Open(&error)) return state.SkipWithError(error.c_str());
    formats::ServerRecord record{"10.9.0.1:9000", "node0", {}, 1.5, -1, -1, -1, 1080, 9191};
    for (int k = 0; k < count; ++k)
        record.entryIps.push_back("20." + std::to_string(k % 250) + "." + std::to_string(k / 250) + ".1");
    {
        // The enclosing block releases the store lock before the server is started and the client
        // logs in.
        auto lock = server.GetStore().Lock();
        bool added = false;
        if (!server.GetStore().SaveServer(record, &added) || !bench::PutAdministrator(server.GetStore()))
            return state.SkipWithError("seeding failed");
    }
    link::ServerLink client;
    error = bench::StartAndLogIn(server, client);
    if (!error.empty()) return state.SkipWithError(error.c_str());

    gui_support::ScopedScriptedDialogs dialogs;
    dialogs->SetDefaultText("bench");
    // Declared after `client`, so the window and its child page are destroyed before the link they
    // point to.
    QWidget window;
    auto* page = new generation::LineAddPage("pw", &window);
    generation::LineAddServices services;
    services.link = &client;
    services.allows = [](protocol::Command) { return true; };
    services.window = &window;
    page->Attach(std::move(services));
    const auto desktop =
        std::filesystem::temp_directory_path() / ("qmesh_page_bench_" + std::to_string(::getpid()));
    page->SetDesktopFolder(desktop.string());
    page->ServerList()->addItems({QStringLiteral("所有服务器"), QStringLiteral("10.9.0.1:9000&node0")});
    page->findChild<QLineEdit*>(QStringLiteral("线路添加_数量"))->setText(QString::number(count));
    page->findChild<QCheckBox*>(QStringLiteral("用户名随机"))->setChecked(true);

    // Both conditions must hold, page idle and window enabled; the extra processEvents call then
    // handles events still queued at that moment.
    auto waitIdle = [&] {
        gui_support::RunEventsUntil([&] { return !page->Busy() && window.isEnabled(); });
        QCoreApplication::processEvents();
    };
    int run = 0;
    qint64 maxGap = 0;
    int created = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every run sells the IPs for a project of its own.
        page->ProjectChoice()->addItem(QStringLiteral("p%1").arg(++run));
        page->ProjectChoice()->setCurrentIndex(page->ProjectChoice()->count() - 1);
        page->StartPreview();
        waitIdle();
        if (page->PreviewList()->topLevelItemCount() != count) return state.SkipWithError("short preview");
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(5);
        // restart() returns the milliseconds since the previous tick and zeroes the clock, so a 40
        // ms stall shows up as about 40 instead of the usual 5.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            maxGap = std::max(maxGap, sinceTick.restart());
        });
        state.ResumeTiming();
        sinceTick.start();
        ticker.start();
        page->SubmitLinesClicked();
        waitIdle();
        ticker.stop();
        state.PauseTiming();
        // Reset each pass, so the counter cannot add up over the three iterations.
        created = 0;
        for (int i = 0; i < count; ++i)
            created += page->PreviewList()->topLevelItem(i)->text(1) == QStringLiteral("添加成功");
        // The clock must be running again here, because the next pass begins by pausing it.
        state.ResumeTiming();
    }
    state.counters["created"] = created;
    state.counters["max_event_gap_ms"] = static_cast<double>(maxGap);
    std::filesystem::remove_all(desktop);
    server.Stop();
}
BENCHMARK(BM_SubmitLinesPage)->Name("SubmitLinesPage")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
