// qmesh-central on loopback: many small requests in a row, a large listing through the split transfer with the
// server's and the client's share reported apart, and how long another client's balance waits meanwhile.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "central/accounts.h"
#include "central/central_server.h"
#include "central/demo_seed.h"
#include "central/handlers.h"
#include "central/log.h"
#include "commands/account.h"
#include "protocol/catalogue.h"
#include "commands/lines.h"
#include "fixtures/loopback_central.h"
#include "formats/line_listing.h"
#include "link/frames.h"
#include "link/server_link.h"
#include "protocol/wire_words.h"
#include "support/allocator.h"
#include "support/date_time.h"
#include "support/text.h"

using namespace qmesh;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "bench-pw";

struct Setup {
    std::unique_ptr<central::CentralServer> server;
    link::ServerLink client;
    bool ok = false;

    explicit Setup(int lines, int loginLimit = 10) {
        support::TuneAllocator();  // as qmesh-central does
        central::SetLogLevel(central::LogLevel::Warning);
        central::CentralOptions options;
        options.splitThreshold = 1u << 20;  // a 100,000-line listing compresses to about 2.3 MB: send it in parts
        options.splitPartBytes = 512u << 10;
        options.loginLimit = loginLimit;
        server = std::make_unique<central::CentralServer>(options);
        std::string error;
        if (!server->Open(&error)) return;
        {
            auto lock = server->GetStore().Lock();
            double now = support::OleNow();
            if (lines > 0 && !central::SeedLines(server->GetStore(), lines, now, &error)) return;
            if (!server->GetStore().PutAccount(central::MakeAccount("admin", kPassword, central::kRoleAdministrator,
                                                                    0.0, support::OleDateAddDays(now, 30))) ||
                !server->GetStore().PutAccount(central::MakeAccount("buyer", kPassword, central::kRoleAgent, 50.0,
                                                                    support::OleDateAddDays(now, 30))))
                return;
        }
        if (!server->Start("127.0.0.1", 0, &error)) return;
        link::LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = server->Port();
        settings.defaultTimeoutMs = 60000;
        if (!client.SetUp(settings, [](link::NoticeKind) {})) return;
        ok = commands::Login(client, {"admin", kPassword, "2.1.5", "", 1}).Ok();
    }
};

void BM_SequentialSmallRequests(benchmark::State& state) {
    Setup setup(0);
    if (!setup.ok) return state.SkipWithError("no server");
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i)
            if (!commands::GetBalance(setup.client).Ok()) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SequentialSmallRequests)->Arg(1000)->Unit(benchmark::kMillisecond);

// Server side: from the request to the split announcement (query, listing text, compression, cutting into
// parts). Client side: fetching the parts, both decompressions, GBK to UTF-8 and the serial parse.
void BM_SplitTransferListing(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    if (!setup.ok) return state.SkipWithError("no server");
    const auto key = link::EnvelopeKey::Default();
    double serverMs = 0, clientMs = 0;
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!bench::ForgetKeptListings(setup.server->GetStore())) return state.SkipWithError("no line server");
        state.ResumeTiming();
        auto start = Clock::now();
        link::ItemList request{link::TextItem(protocol::Info(protocol::Command::GetLines).name), link::TextItem(""),
                               setup.client.LoginToken()};
        link::Bytes announcement =
            setup.client.Exchange(link::SealEnvelope(link::SerializeItems(request), key), 60000).bytes;
        auto announced = Clock::now();
        link::ItemList items;
        if (!link::ParseItems(announcement, items) || items.size() != 3) return state.SkipWithError("no split");
        link::Bytes collected;
        while (true) {
            link::ItemList part{link::TextItem(protocol::kSplitTransferName), items[1], items[2],
                                setup.client.LoginToken()};
            link::ItemList answer;
            if (!link::ParseItems(setup.client.Exchange(link::SealEnvelope(link::SerializeItems(part), key), 20000).bytes,
                                  answer) ||
                answer.size() != 2)
                return state.SkipWithError("part failed");
            collected += answer[0];
            if (link::ItemInt(answer[1]) != 0) break;
        }
        std::string listing = support::GbkToUtf8(link::ItemTextBytes(link::DecompressFrame(link::DecompressFrame(collected))));
        rows = formats::ParseLineListing(listing).size();
        auto done = Clock::now();
        serverMs += std::chrono::duration<double, std::milli>(announced - start).count();
        clientMs += std::chrono::duration<double, std::milli>(done - announced).count();
    }
    state.counters["server_ms"] = serverMs / state.iterations();
    state.counters["client_ms"] = clientMs / state.iterations();
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SplitTransferListing)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The server's share of a first listing: the handler alone on a read snapshot, from the rows to the compressed
// answer, with nothing kept between runs. `cpu_ms` is the process's processor time per run (the listing may use
// more than one thread), `answer_MiB` the compressed answer.
void BM_BuildLineListing(benchmark::State& state) {
    support::TuneAllocator();
    central::SetLogLevel(central::LogLevel::Warning);
    central::CentralServer server{central::CentralOptions{}};
    std::string error;
    if (!server.Open(&error)) return state.SkipWithError(error.c_str());
    {
        auto lock = server.GetStore().Lock();
        if (!central::SeedLines(server.GetStore(), static_cast<int>(state.range(0)), support::OleNow(), &error))
            return state.SkipWithError(error.c_str());
    }
    const central::Caller caller{"admin", central::kRoleAdministrator, "all"};
    const auto processMs = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    };
    double cpuMs = 0;
    size_t answerBytes = 0;
    for (auto _ : state) {
        auto snapshot = server.GetStore().Read();
        central::HandlerContext context{*snapshot, caller, support::OleNow(), {}, {}, nullptr, "127.0.0.1", nullptr, {}};
        const double before = processMs();
        answerBytes = central::HandleGetLines(context, {link::TextItem("")}).frame.size();
        cpuMs += processMs() - before;
    }
    if (answerBytes <= 8) state.SkipWithError("no listing");
    state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
    state.counters["answer_MiB"] = static_cast<double>(answerBytes) / (1 << 20);
}
BENCHMARK(BM_BuildLineListing)
    ->Name("BuildLineListing")
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Small requests of one client while four others flood the server with statement requests under a wrong password
// (each costs a password hash): the rate the one client still gets.
void BM_SmallRequestsDuringStatementFlood(benchmark::State& state) {
    Setup setup(0);
    if (!setup.ok) return state.SkipWithError("no server");
    std::vector<std::unique_ptr<link::ServerLink>> flooders;
    for (int i = 0; i < 4; ++i) {
        auto client = std::make_unique<link::ServerLink>();
        link::LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = setup.server->Port();
        if (!client->SetUp(settings, [](link::NoticeKind) {}) ||
            !commands::Login(*client, {"buyer", kPassword, "2.1.5", "", 1}).Ok())
            return state.SkipWithError("no flooding client");
        flooders.push_back(std::move(client));
    }
    std::atomic<bool> flooding{true};
    std::atomic<size_t> floods{0};
    std::vector<std::thread> threads;
    for (auto& client : flooders) {
        threads.emplace_back([&, link = client.get()] {
            while (flooding) {
                (void)commands::GetStatement(*link, "buyer", "wrong");
                ++floods;
            }
        });
    }
    size_t done = 0;
    for (auto _ : state) {
        if (!commands::GetBalance(setup.client).Ok()) state.SkipWithError("request failed");
        ++done;
    }
    flooding = false;
    for (auto& thread : threads) thread.join();
    state.SetItemsProcessed(static_cast<int64_t>(done));
    state.counters["flood_requests"] = static_cast<double>(floods);
}
BENCHMARK(BM_SmallRequestsDuringStatementFlood)->MinTime(3.0)->UseRealTime();

// A login with an unknown name and one with a wrong password: the same work, so the time tells no names apart.
void BM_LoginUnknownAccountVsWrongPassword(benchmark::State& state) {
    Setup setup(0, 0);  // no back-off: every try is checked in full
    if (!setup.ok) return state.SkipWithError("no server");
    std::vector<double> unknown, wrong;
    auto timed = [&](const std::string& name, std::vector<double>& into) {
        const auto start = Clock::now();
        (void)commands::Login(setup.client, {name, "not-the-password", "2.1.5", "", 1});
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (auto _ : state) {
        timed("nobody-" + std::to_string(unknown.size()), unknown);
        timed("admin", wrong);
    }
    std::sort(unknown.begin(), unknown.end());
    std::sort(wrong.begin(), wrong.end());
    state.counters["unknown_median_ms"] = unknown[unknown.size() / 2];
    state.counters["wrong_password_median_ms"] = wrong[wrong.size() / 2];
}
BENCHMARK(BM_LoginUnknownAccountVsWrongPassword)->Iterations(200)->Unit(benchmark::kMillisecond);

// One client pulls the whole listing (through the split transfer) while another asks for its balance again and
// again; reported: the other client's worst and median wait, and how long the listing took.
void BM_ConcurrentBalanceDuringListing(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    if (!setup.ok) return state.SkipWithError("no server");
    link::ServerLink buyer;
    link::LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = setup.server->Port();
    settings.defaultTimeoutMs = 60000;
    if (!buyer.SetUp(settings, [](link::NoticeKind) {}) ||
        !commands::Login(buyer, {"buyer", kPassword, "2.1.5", "", 1}).Ok())
        return state.SkipWithError("no second client");
    // The same requests without a listing first: what the machine itself adds.
    std::vector<double> baseline;
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
        const auto asked = Clock::now();
        if (!commands::GetBalance(buyer).Ok()) return state.SkipWithError("balance failed");
        baseline.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    std::sort(baseline.begin(), baseline.end());
    std::vector<double> waits;
    double listingMs = 0;
    for (auto _ : state) {
        if (!bench::ForgetKeptListings(setup.server->GetStore())) return state.SkipWithError("no line server");
        std::atomic<bool> listing{true};
        std::atomic<size_t> listingBytes{0};
        const auto start = Clock::now();
        std::thread lister([&] {
            // The listing client stands for another machine: its own unpacking must not take the CPU from the
            // two sides being measured.
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
            link::ItemList request{link::TextItem(protocol::Info(protocol::Command::GetLines).name),
                                   link::TextItem("")};
            listingBytes = setup.client.SendRequest(request, 120000).bytes.size();
            listing = false;
        });
        while (listing) {
            const auto asked = Clock::now();
            if (!commands::GetBalance(buyer).Ok()) state.SkipWithError("balance failed");
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
        lister.join();
        listingMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (listingBytes == 0) return state.SkipWithError("listing failed");
    }
    std::sort(waits.begin(), waits.end());
    state.counters["worst_wait_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["median_wait_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
    state.counters["p999_wait_ms"] = waits.empty() ? 0 : waits[waits.size() * 999 / 1000];
    state.counters["idle_worst_wait_ms"] = baseline.back();
    state.counters["idle_p999_wait_ms"] = baseline[baseline.size() * 999 / 1000];
    state.counters["balances"] = static_cast<double>(waits.size());
    state.counters["listing_ms"] = listingMs / state.iterations();
}
BENCHMARK(BM_ConcurrentBalanceDuringListing)
    ->Name("ConcurrentBalanceDuringListing")
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
