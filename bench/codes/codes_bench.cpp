// The pages of pickup codes, vouchers and the balance statement end to end (offscreen).
//
// RefreshStatement: the sender hands back prepared answer bytes (the statement of 100,000 changes the central
// server sends), so the figure is the console's alone: the item list read, GBK to UTF-8, the JSON lines parsed,
// the chart points, the rows and the chart set on the GUI thread and the page painted once. `rss_growth_MiB` is
// the growth of the resident set from before the first refresh to after it; `process_cpu_ms` the CPU time of all
// threads per refresh (the wall time grows with whatever else the machine runs).
// CreateVouchers: 1,000 "通讯_生成余额卡密" against qmesh-central on loopback, each waiting for its answer, with
// the result lines and the log lines, until the button is enabled again.
// DeleteSelectedCode: a code with 1,000 bound lines deleted against qmesh-central on loopback: the details, one
// "通讯_删除线路" per line, the code's deletion and the list refresh, on the GUI thread as the console runs it
// (each request waits in a local event loop).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>
#include <string>

#include "central/accounts.h"
#include "central/central_server.h"
#include "central/log.h"
#include "codes/balance_chart.h"
#include "codes/log_balance_page.h"
#include "codes/pickup_codes_page.h"
#include "codes/statement_model.h"
#include "codes/vouchers_page.h"
#include "commands/account.h"
#include "commands/scripted_sender.h"
#include "fixtures/loopback_central.h"
#include "formats/statement.h"
#include "gui_support/scripted_dialogs.h"
#include "gui_support/test_application.h"
#include "link/items.h"
#include "support/date_time.h"
#include "support/text.h"

using namespace qmesh;

namespace {

constexpr const char* kPassword = bench::kAdminPassword;

// CPU time of every thread of the process: what a refresh costs, whatever else the machine runs.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

using bench::RssMiB;

using PreparedSender = testing::FixedAnswerSender;

// A statement of `count` changes, one a minute, the balance going down and up.
std::string StatementText(int count) {
    std::vector<formats::StatementChange> changes;
    changes.reserve(static_cast<size_t>(count));
    const int64_t start = support::OleDateToSeconds(support::OleDateFromCivil({2024, 1, 1, 0, 0, 0}));
    double balance = 1000.0;
    for (int i = 0; i < count; ++i) {
        const double change = i % 3 == 0 ? 25.0 : -7.5;
        changes.push_back({support::OleDateFromSeconds(start + 60LL * i), balance, change, balance + change,
                           "成功", "生成线路：香港节点" + std::to_string(i % 40) + " 共1条"});
        balance += change;
    }
    return formats::BuildStatementText(changes);
}

void BM_RefreshStatement(benchmark::State& state) {
    gui_support::EnsureApplication();
    const int count = static_cast<int>(state.range(0));
    const link::Bytes answer = link::SerializeItems({link::IntItem(1), link::TextItem(StatementText(count))});
    PreparedSender sender(answer);
    codes::LogBalancePage page;
    codes::CodesServices services;
    services.link = &sender;
    services.loginOperator = [] { return std::make_pair(std::string("agent"), std::string(kPassword)); };
    page.Attach(services);
    page.resize(1200, 700);
    page.show();
    QCoreApplication::processEvents();
    const double before = RssMiB();
    double growth = -1;
    int rows = 0, markers = 0;
    const double cpuBefore = ProcessCpuMs();
    for (auto _ : state) {
        page.RefreshStatement();
        gui_support::RunEventsUntil([&] { return !page.Busy() && page.Statement()->rowCount() == count; });
        QCoreApplication::processEvents();
        page.repaint();  // the rows and the chart drawn
        rows = page.Statement()->rowCount();
        markers = page.Chart()->MarkerCount();
        if (growth < 0) growth = RssMiB() - before;
    }
    if (rows != count || markers != count) state.SkipWithError("not every change was shown");
    state.counters["rows"] = rows;
    state.counters["markers"] = markers;
    state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
    state.counters["rss_growth_MiB"] = growth;
    state.counters["answer_MiB"] = static_cast<double>(answer.size()) / (1 << 20);
}
BENCHMARK(BM_RefreshStatement)->Name("RefreshStatement")->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// qmesh-central on loopback with an administrator logged in.
struct LoopbackCentral {
    central::CentralServer server{central::CentralOptions{}};
    link::ServerLink client;
    std::string error;

    bool Start() {
        central::SetLogLevel(central::LogLevel::Warning);
        if (!server.Open(&error)) return false;
        {
            auto lock = server.GetStore().Lock();
            if (!bench::PutAdministrator(server.GetStore())) {
                error = "no account";
                return false;
            }
        }
        if (!server.Start("127.0.0.1", 0, &error)) return false;
        link::LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = server.Port();
        if (!client.SetUp(settings, [](link::NoticeKind) {})) {
            error = "no link";
            return false;
        }
        if (!commands::Login(client, {"admin", kPassword, "2.1.5", "", 1}).Ok()) {
            error = "no login";
            return false;
        }
        return true;
    }
    ~LoopbackCentral() {
        client.Close();
        server.Stop();
    }
    codes::CodesServices Services() {
        codes::CodesServices services;
        services.link = &client;
        services.allows = [](protocol::Command) { return true; };
        return services;
    }
};

void BM_CreateVouchers(benchmark::State& state) {
    gui_support::EnsureApplication();
    const int count = static_cast<int>(state.range(0));
    LoopbackCentral central;
    if (!central.Start()) return state.SkipWithError(central.error.c_str());
    gui_support::ScopedScriptedDialogs dialogs;
    codes::VouchersPage page;
    page.Attach(central.Services());
    page.AmountEdit()->setText(QStringLiteral("12.5"));
    page.CountEdit()->setText(QString::number(count));
    for (auto _ : state) {
        page.CreateVouchers();
        gui_support::RunEventsUntil([&] { return !page.Busy(); });
    }
    const std::string log = page.CreationLog()->toPlainText().toStdString();
    const size_t created = support::SplitText(log, "卡密金额:12.5").size() - 1;
    if (created != static_cast<size_t>(count)) state.SkipWithError("not every voucher was created");
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateVouchers)->Name("CreateVouchers")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteSelectedCode(benchmark::State& state) {
    gui_support::EnsureApplication();
    const int count = static_cast<int>(state.range(0));
    LoopbackCentral central;
    if (!central.Start()) return state.SkipWithError(central.error.c_str());
    gui_support::ScopedScriptedDialogs dialogs;
    dialogs->SetDefaultYesNo(true);
    codes::PickupCodesPage page;
    page.Attach(central.Services());
    bool allDeleted = true;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The code and its lines, made afresh for each round.
            central::Store& store = central.server.GetStore();
            auto lock = store.Lock();
            formats::ServerRecord record{"10.0.0.1:8080", "node1", {"198.18.0.1"}, 1.5, 100, 100, -1, 1080, 9191};
            bool added = false;
            (void)store.SaveServer(record, &added);
            const int64_t serverId = store.FindServer("node1")->id;
            std::string bound;
            central::Store::Transaction transaction(store);
            for (int i = 0; i < count; ++i) {
                central::Line line;
                line.serverId = serverId;
                line.user = "u" + std::to_string(i);
                line.password = "pw";
                line.protocol = 1;
                line.expiresAt = support::OleNow() + 30;
                line.createdAt = support::OleNow();
                line.creator = "admin";
                line.address = "198.18.0.1/1080";
                (void)store.InsertLine(line);
                bound += "10.0.0.1:8080&node1|198.18.0.1:1080:" + line.user + ":pw\r\n";
            }
            central::PickupCode code;
            code.code = "BENCH-CODE";
            code.creator = "admin";
            code.codeExpiresAt = support::OleNow() + 30;
            code.lineDays = 30;
            code.boundLines = bound;
            code.createdAt = support::OleNow();
            (void)store.InsertCode(code);
            (void)transaction.Commit();
        }
        page.RefreshCodeList();
        gui_support::RunEventsUntil([&] { return !page.Busy(); });
        page.CodeList()->setCurrentRow(0);  // its details load meanwhile
        gui_support::RunEventsUntil([&] { return !page.Busy(); });
        dialogs->ClearCalls();
        state.ResumeTiming();
        page.DeleteSelectedCode();  // a job of the page: done once the page is idle
        gui_support::RunEventsUntil([&] { return !page.Busy(); });
        state.PauseTiming();
        const auto calls = dialogs->Calls();
        const std::string expected = "删除成功：" + std::to_string(count) + "，删除失败：0";
        allDeleted = allDeleted && calls.size() >= 2 && calls[1].text.find(expected) != std::string::npos;
        state.ResumeTiming();
    }
    if (!allDeleted) state.SkipWithError("not every line was deleted");
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DeleteSelectedCode)->Name("DeleteSelectedCode")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
