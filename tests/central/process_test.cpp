// qmesh-central as its own process: it stops at once on SIGTERM even with a client stuck on its answer, a kill -9
// in the middle of a stream of writes loses none that were answered, whatever other processes do on its file.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "central/accounts.h"
#include "central/store.h"
#include "commands/account.h"
#include "protocol/catalogue.h"
#include "link/server_link.h"
#include "netpeers/clean_environment.h"
#include "raw_peer.h"
#include "support/date_time.h"

namespace qmesh::central::testing {
namespace {

using namespace std::chrono_literals;
using protocol::Command;
using link::ItemList;

constexpr const char* kPassword = "process-pw";

// A folder of its own for the database, settings, port file and the server's output.
struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/qmesh-central-process-XXXXXX";
        path = ::mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

class CentralProcess {
public:
    ~CentralProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    /// Starts the server on the folder's database and waits for its port.
    bool Start(const TempFolder& folder, std::vector<std::string> extra = {}) {
        const std::string portFile = folder.path + "/port";
        ::unlink(portFile.c_str());
        std::ofstream(folder.path + "/empty.ini").flush();
        std::vector<std::string> args = {QMESH_CENTRAL_BINARY,          "--config", folder.path + "/empty.ini",
                                         "--db",  folder.path + "/central.db", "--server", "127.0.0.1:0",
                                         "--port-file", portFile};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            netpeers::ClearQmeshEnvironment();
            const int out = ::open((folder.path + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Generous: under ThreadSanitizer on a busy machine seeding a listing takes a while.
        for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(20ms)) {
            int value = 0;
            if ((std::ifstream(portFile) >> value) && value > 0) {
                m_port = static_cast<uint16_t>(value);
                return true;
            }
        }
        return false;
    }

    void Signal(int signal) { ::kill(m_pid, signal); }

    /// True when the process ended within `wait`.
    bool WaitExit(std::chrono::milliseconds wait) {
        for (auto deadline = std::chrono::steady_clock::now() + wait;; std::this_thread::sleep_for(5ms)) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

    uint16_t Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The database of a new server: an administrator and one line server.
void Prepare(const TempFolder& folder) {
    Store store;
    std::string error;
    ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
    const double now = support::OleNow();
    ASSERT_TRUE(store.PutAccount(MakeAccount("admin", kPassword, kRoleAdministrator, 0.0, now + 30)));
    formats::ServerRecord record{"127.0.0.1:18080", "node1", {"198.18.0.1"}, 1.0, 100, 100, -1, 1080, 9191};
    bool added = false;
    ASSERT_TRUE(store.SaveServer(record, &added));
}

bool LogIn(link::ServerLink& client, uint16_t port, const std::string& account = "admin") {
    link::LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = port;
    settings.defaultTimeoutMs = 5000;
    return client.SetUp(settings, [](link::NoticeKind) {}) &&
           commands::Login(client, {account, kPassword, "2.1.5", "", 1}).Ok();
}

// Runs `qmesh-central --db FILE ARGS...` with `input` on its standard input; its exit status.
int RunSubcommand(const TempFolder& folder, const std::string& args, const std::string& input = "") {
    const std::string command = "printf '" + input + "' | '" + QMESH_CENTRAL_BINARY + "' --config '" + folder.path +
                                "/empty.ini' --db '" + folder.path + "/central.db' " + args + " >>'" + folder.path +
                                "/subcommands.log' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The voucher's result code (1 created, -4 balance too low), or 0 without an answer.
int32_t CreateVoucher(link::ServerLink& client, double amount) {
    const link::Reply reply = client.SendRequest(
        {link::TextItem(protocol::Info(Command::CreateVoucher).name), link::RealItem(amount), link::TextItem("")});
    ItemList items;
    return reply.Answered() && link::ParseItems(reply.bytes, items) && items.size() == 3 ? link::ItemInt(items[1]) : 0;
}

// Every line whose creation was answered is in the database.
void ExpectAllStored(const TempFolder& folder, const std::vector<std::string>& acknowledged) {
    Store store;
    std::string error;
    ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
    const auto node = store.FindServer("node1");
    ASSERT_TRUE(node);
    size_t missing = 0;
    for (const auto& user : acknowledged) missing += store.FindLine(node->id, user) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " answered writes";
}

void ExpectIntact(const TempFolder& folder) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((folder.path + "/central.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

int32_t AddLine(link::ServerLink& client, const std::string& user) {
    ItemList items{link::TextItem(protocol::Info(Command::AddLine).name),
                   link::TextItem("node1"), link::TextItem(user), link::TextItem("pw"), link::IntItem(1),
                   link::IntItem(10), link::TextItem(""), link::TextItem("原神"), link::TextItem("198.18.0.1/1080"),
                   link::BoolItem(false), link::TextItem(""), link::BoolItem(false), link::TextItem("-1"),
                   link::TextItem("-1"), link::TextItem("-1")};
    return link::ItemInt(client.SendRequest(items).bytes);
}

TEST(CentralProcessTest, SigtermStopsWithinASecondDespiteAStuckClient) {
    TempFolder folder;
    Prepare(folder);
    CentralProcess server;
    // A small send buffer and a long send time-out: the listing stays stuck in the server's queue.
    ASSERT_TRUE(server.Start(folder, {"--seed-lines", "20000", "--send-buffer", "4096", "--send-timeout", "60"}));
    RawPeer stuck(server.Port(), "", 4096);
    const auto key = link::EnvelopeKey::Default();
    ASSERT_TRUE(stuck.SendRequest({link::TextItem(protocol::Info(Command::Login).name), link::TextItem("admin"),
                                   link::TextItem(kPassword), link::TextItem("2.1.5"), link::TextItem(""),
                                   link::IntItem(1)},
                                  key));
    auto login = stuck.ReadAnswer(key);
    ItemList answer;
    ASSERT_TRUE(login && link::ParseItems(*login, answer) && answer.size() == 4);
    ASSERT_TRUE(stuck.SendRequest({link::TextItem(protocol::Info(Command::GetLines).name), link::TextItem(""),
                                   answer[2]},
                                  key));
    std::this_thread::sleep_for(1s);  // the listing is built and its sending has stalled

    server.Signal(SIGTERM);
    EXPECT_TRUE(server.WaitExit(1s));
}

TEST(CentralProcessTest, KillDuringWritesLosesNoAnsweredWrite) {
    TempFolder folder;
    Prepare(folder);
    std::vector<std::string> acknowledged;
    for (int cycle = 0; cycle < 3; ++cycle) {
        CentralProcess server;
        ASSERT_TRUE(server.Start(folder));
        link::ServerLink client;
        ASSERT_TRUE(LogIn(client, server.Port()));
        std::atomic<size_t> answered{0};
        std::mutex mutex;
        std::thread writer([&] {
            for (int i = 0;; ++i) {
                const std::string user = "c" + std::to_string(cycle) + "u" + std::to_string(i);
                if (AddLine(client, user) != 1) return;  // the server is gone
                std::lock_guard lock(mutex);
                acknowledged.push_back(user);
                ++answered;
            }
        });
        while (answered < 20) std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * (cycle + 1)));  // kill at some point in a write
        server.Signal(SIGKILL);
        ASSERT_TRUE(server.WaitExit(5s));
        writer.join();
        client.Close();
    }

    ExpectAllStored(folder, acknowledged);
    ExpectIntact(folder);
}

TEST(CentralProcessTest, SubcommandsOnTheFileOfARunningServerLoseNothing) {
    TempFolder folder;
    Prepare(folder);
    CentralProcess server;
    ASSERT_TRUE(server.Start(folder));
    link::ServerLink client;
    ASSERT_TRUE(LogIn(client, server.Port()));
    std::vector<std::string> acknowledged;
    auto write = [&](const std::string& prefix) {
        for (int i = 0; i < 10; ++i) {
            const std::string user = prefix + std::to_string(i);
            ASSERT_EQ(AddLine(client, user), 1);
            acknowledged.push_back(user);
        }
    };
    const std::string wal = folder.path + "/central.db-wal";
    write("before");
    ASSERT_TRUE(Exists(wal));
    // The documented ways to change data beside the server: an account, a pickup.
    EXPECT_EQ(RunSubcommand(folder, "account agent7 --role 2 --password-stdin --balance 50", "pw7\\n"), 0);
    EXPECT_TRUE(Exists(wal)) << "the running server's WAL was removed";
    write("between");
    EXPECT_EQ(RunSubcommand(folder, "pickup NOSUCHCODE"), 2);
    EXPECT_EQ(RunSubcommand(folder, "account agent7 --add-balance 5"), 0);
    EXPECT_TRUE(Exists(wal)) << "the running server's WAL was removed";
    write("after");
    server.Signal(SIGKILL);
    ASSERT_TRUE(server.WaitExit(5s));
    client.Close();

    ExpectAllStored(folder, acknowledged);
    Store store;
    std::string error;
    ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
    const auto agent = store.FindAccount("agent7");
    ASSERT_TRUE(agent);
    EXPECT_DOUBLE_EQ(agent->balance, 55.0);
    ExpectIntact(folder);
}

TEST(CentralProcessTest, TwoServersOnOneFileNeverSpendMoreThanTheBalance) {
    TempFolder folder;
    Prepare(folder);
    CentralProcess first, second;
    ASSERT_TRUE(first.Start(folder));
    ASSERT_TRUE(second.Start(folder));
    // Vouchers of 3 yuan against 10 yuan, from both servers at once, round after round.
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(RunSubcommand(folder, "account spender --role 2 --password-stdin --balance 10",
                                std::string(kPassword) + "\\n"),
                  0);
        std::atomic<int> created{0};
        std::vector<std::thread> spenders;
        for (const CentralProcess* server : {&first, &second}) {
            spenders.emplace_back([&, port = server->Port()] {
                link::ServerLink client;
                if (!LogIn(client, port, "spender")) return;
                while (CreateVoucher(client, 3.0) == 1) ++created;
            });
        }
        for (auto& spender : spenders) spender.join();
        Store store;
        std::string error;
        ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
        const auto account = store.FindAccount("spender");
        ASSERT_TRUE(account);
        EXPECT_GE(account->balance, 0.0) << "round " << round;
        EXPECT_EQ(created.load(), 3) << "round " << round;
        EXPECT_NEAR(account->balance, 1.0, 1e-9) << "round " << round;
    }
}

}  // namespace
}  // namespace qmesh::central::testing
