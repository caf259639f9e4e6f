// qmesh-central as its own process: it stops at once on SIGTERM even with a client stuck on its answer, a kill -9
// in the middle of a stream of writes loses none that were answered, whatever other processes do on its file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "central/accounts.h"
#include "central/store.h"
#include "commands/account.h"
#include "link/pack_framing.h"
#include "link/server_link.h"
#include "netpeers/clean_environment.h"
#include "netpeers/port_file.h"
#include "protocol/catalogue.h"
#include "protocol/request_codec.h"
#include "raw_peer.h"
#include "sanitizer_build.h"
#include "support/date_time.h"
#include "support/settings.h"

namespace qmesh::central::testing {
namespace {

using namespace std::chrono_literals;
using link::ItemList;
using protocol::Command;

// Shared by the accounts that Prepare and AddAgent store and by the helpers that log in, so it has
// to stay one value for all of them.
constexpr const char* kPassword = "process-pw";

// A folder of its own for the database, settings, port file and the server's output.
struct TempFolder {
    // Empty when the folder could not be made; the destructor then removes nothing.
    std::string path;
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/qmesh-central-process-XXXXXX";
        path = ::mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        // The overload with an error code does not throw on a file system error, which a
        // destructor must not let escape.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Owns at most one child process. m_pid is positive from the fork until WaitExit has reaped the
// child, and -1 otherwise. Tests declare it after their TempFolder, so the server is dead before
// its folder is deleted.
class CentralProcess {
public:
    // Also covers a test that left early through a failed ASSERT. SIGKILL cannot be caught, so the
    // blocking waitpid ends, and reaping leaves no zombie behind.
    ~CentralProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    struct Options {
        std::vector<std::string> extra;
        // Port 0 lets the kernel pick a free port, so several servers can run at once; the port
        // file tells which one it was.
        std::string server = "127.0.0.1:0";
        std::string config;    // default: an empty settings file
        bool journal = false;  // standard error is the journal stream that JOURNAL_STREAM names
    };

    /// Starts the server on the folder's database and waits for its port.
    bool Start(const TempFolder& folder, std::vector<std::string> extra = {}) {
        Options options;
        options.extra = std::move(extra);
        return Start(folder, std::move(options));
    }
    bool Start(const TempFolder& folder, Options options) {
        // A port file left by an earlier server in the same folder has to go before the fork, or
        // the wait below could return the old port. The kill test starts three servers in one
        // folder, one after the other.
        const std::string portFile = folder.path + "/port";
        ::unlink(portFile.c_str());
        // The server always gets an explicit settings file, here one without settings, so the test
        // decides what is in it.
        if (options.config.empty()) {
            options.config = folder.path + "/empty.ini";
            std::ofstream(options.config).flush();
        }
        std::vector<std::string> args = {
            QMESH_CENTRAL_BINARY, "--config",     options.config, "--db",  folder.path + "/central.db",
            "--server",           options.server, "--port-file",  portFile};
        args.insert(args.end(), options.extra.begin(), options.extra.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only the child's environment changes, not the test's. JOURNAL_STREAM goes too, since
            // a test run under systemd could otherwise pass on its own value.
            netpeers::ClearQmeshEnvironment();
            ::unsetenv("JOURNAL_STREAM");
            // Appending lets several servers of one folder, in turn or side by side, share the log
            // without overwriting each other.
            const int out = ::open((folder.path + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            // systemd names the journal stream as device:inode. Device 2049 and inode 77 give
            // "2049:77", and because this very file becomes standard error below, the server finds
            // a match when it compares the two.
            if (struct stat log{}; options.journal && ::fstat(out, &log) == 0)
                ::setenv("JOURNAL_STREAM", (std::to_string(log.st_dev) + ":" + std::to_string(log.st_ino)).c_str(), 1);
            ::dup2(out, 1);
            ::dup2(out, 2);
            // The pointers lead into the strings of args, which must stay untouched until execv.
            // If execv returns, it failed, and _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Only the parent gets here. On a time-out the result is false but m_pid stays set, so the
        // destructor still ends the child.
        const auto port = netpeers::WaitForPortFile(portFile, 120s);
        if (port) m_port = *port;
        return port.has_value();
    }

    // Call it only between a Start and a successful WaitExit: with m_pid at -1, kill would address
    // every process the user may signal.
    void Signal(int signal) { ::kill(m_pid, signal); }

    /// True when the process ended within `wait`.
    bool WaitExit(std::chrono::milliseconds wait) {
        // Looks at the child before the clock, so even a wait of zero checks once. WNOHANG keeps
        // waitpid from blocking beyond the deadline.
        for (auto deadline = std::chrono::steady_clock::now() + wait;; std::this_thread::sleep_for(5ms)) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                // Once reaped, the number may be given to another process; clearing it keeps the
                // destructor from killing that one.
                m_pid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

    uint16_t Port() const { return m_port; }
    /// The process's resident memory at its peak so far, in KiB (-1 when unknown).
    long PeakRssKb() const {
        // The kernel writes a line such as "VmHWM:   51200 kB". Cutting the six characters of the
        // label leaves text from which stol skips the blanks and stops before the unit, giving
        // 51200.
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The database of a new server: an administrator and one line server.
void Prepare(const TempFolder& folder) {
    // The store is local, so it is closed before the test starts a server on the file. A failed
    // ASSERT here leaves only this function, not the calling test.
    Store store;
    std::string error;
    ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
    const double now = support::OleNow();
    // OLE dates count in days, so the account stays valid for 30 days from now.
    ASSERT_TRUE(store.PutAccount(MakeAccount("admin", kPassword, kRoleAdministrator, 0.0, now + 30)));
    formats::ServerRecord record{"127.0.0.1:18080", "node1", {"198.18.0.1"}, 1.0, 100, 100, -1, 1080, 9191};
    bool added = false;
    ASSERT_TRUE(store.SaveServer(record, &added));
}

bool LogIn(link::ServerLink& client, uint16_t port, const std::string& account = "admin",
           const link::EnvelopeKey& key = link::EnvelopeKey::Default()) {
    link::LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = port;
    settings.defaultTimeoutMs = 5000;
    settings.key = key;
    // The order matters: the login is sent only over a link that was set up. False therefore means
    // either no link or a refused login.
    return client.SetUp(settings, [](link::NoticeKind) {}) &&
           commands::Login(client, {account, kPassword, "2.1.5", "", 1}).Ok();
}

// Runs `qmesh-central --db FILE ARGS...` with `input` on its standard input; its exit status.
int RunSubcommand(const TempFolder& folder, const std::string& args, const std::string& input = "") {
    // The input serves as printf's format inside single quotes, so a backslash and n in it become
    // a newline. It must contain no percent sign or single quote. The arguments are left unquoted
    // for the shell to split, and callers quote paths themselves.
    const std::string command = "printf '" + input + "' | '" + QMESH_CENTRAL_BINARY + "' --config '" + folder.path +
                                "/empty.ini' --db '" + folder.path + "/central.db' " + args + " >>'" + folder.path +
                                "/subcommands.log' 2>&1";
    const int status = std::system(command.c_str());
    // The status of a pipeline is that of its last command, here the server binary and not printf.
    // A shell that did not exit normally gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `qmesh-central --db FILE ARGS...`; its standard output, with its exit status in `status`.
std::string SubcommandOutput(const TempFolder& folder, const std::string& args, int* status) {
    // Standard error goes to the log, so that the returned text is purely what the command
    // printed, fit for parsing. With /dev/null as input the command cannot wait for typing.
    const std::string command = std::string("'") + QMESH_CENTRAL_BINARY + "' --config '" + folder.path +
                                "/empty.ini' --db '" + folder.path + "/central.db' " + args + " </dev/null 2>>'" +
                                folder.path + "/subcommands.log'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    // Reads to the end before pclose; closing the pipe early could kill a command that is still
    // writing and spoil its status.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ostringstream text;
    // A file that cannot be opened yields an empty string, not an error.
    text << std::ifstream(path).rdbuf();
    return text.str();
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
    // The count is checked before the second item is read. Every failure gives 0, which ends a
    // loop that runs while the result is 1.
    return reply.Answered() && link::ParseItems(reply.bytes, items) && items.size() == 3 ? link::ItemInt(items[1]) : 0;
}

// Every line whose creation was answered is in the database (the folder's, or the file `dbPath`).
void ExpectAllStored(const TempFolder& folder, const std::vector<std::string>& acknowledged,
                     const std::string& dbPath = "") {
    Store store;
    std::string error;
    ASSERT_TRUE(store.Open(dbPath.empty() ? folder.path + "/central.db" : dbPath, &error)) << error;
    const auto node = store.FindServer("node1");
    ASSERT_TRUE(node);
    // Checks one direction only. A line that was stored but whose answer was cut off by a kill may
    // be there in addition, and that is no error.
    size_t missing = 0;
    for (const auto& user : acknowledged) missing += store.FindLine(node->id, user) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " answered writes";
}

void ExpectIntact(const TempFolder& folder, const std::string& dbPath = "") {
    // Goes to SQLite directly and read-only, so the check itself cannot change the file it judges.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dbPath.empty() ? folder.path + "/central.db" : dbPath).c_str(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

int32_t AddLine(link::ServerLink& client, const std::string& user) {
    protocol::AddLineRequest line;
    line.nodeName = "node1";
    line.user = user;
    line.password = "pw";
    line.days = 10;
    line.project = "原神";
    line.address = "198.18.0.1/1080";
    line.upLimit = line.downLimit = line.connectionLimit = "-1";
    // The reply is not checked for being answered, so callers look only at whether the result is
    // 1, which means created.
    return link::ItemInt(client.SendRequest(protocol::EncodeRequest(line)).bytes);
}

TEST(CentralProcessTest, SigtermStopsWithinASecondDespiteAStuckClient) {
    TempFolder folder;
    Prepare(folder);
    CentralProcess server;
    // A small send buffer and a long send time-out: the listing stays stuck in the server's queue.
    ASSERT_TRUE(server.Start(folder, {"--seed-lines", "20000", "--send-buffer", "4096", "--send-timeout", "60"}));
    // After the login answer this peer reads nothing more, so the big listing fills the small
    // buffers on both sides and cannot drain.
    RawPeer stuck(server.Port(), "", 4096);
    const auto key = link::EnvelopeKey::Default();
    ASSERT_TRUE(
        stuck.SendRequest({link::TextItem(protocol::Info(Command::Login).name), link::TextItem("admin"),
                           link::TextItem(kPassword), link::TextItem("2.1.5"), link::TextItem(""), link::IntItem(1)},
                          key));
    auto login = stuck.ReadAnswer(key);
    ItemList answer;
    // The third item is the token that the listing request below must carry; the size is checked
    // before it is used.
    ASSERT_TRUE(login && link::ParseItems(*login, answer) && answer.size() == 4);
    ASSERT_TRUE(stuck.SendRequest(
        {link::TextItem(protocol::Info(Command::GetLines).name), link::TextItem(""), answer[2]}, key));
    std::this_thread::sleep_for(1s);  // the listing is built and its sending has stalled

    server.Signal(SIGTERM);
    // One second is far below the 60 given as send time-out, so a stop that waited for the stalled
    // answer would fail here.
    EXPECT_TRUE(server.WaitExit(1s));
}

TEST(CentralProcessTest, KillDuringWritesLosesNoAnsweredWrite) {
    TempFolder folder;
    Prepare(folder);
    std::vector<std::string> acknowledged;
    // The cycles share one database, so each new server first has to open what the last kill left
    // behind.
    for (int cycle = 0; cycle < 3; ++cycle) {
        CentralProcess server;
        ASSERT_TRUE(server.Start(folder));
        link::ServerLink client;
        ASSERT_TRUE(LogIn(client, server.Port()));
        std::atomic<size_t> answered{0};
        std::mutex mutex;
        std::thread writer([&] {
            // The loop has no stop flag and ends when a request fails after the kill. A name is
            // recorded only after its answer arrived, so the write in flight at that moment is not
            // counted. The cycle in the name keeps names apart: c0u5 and c1u5 are different lines.
            for (int i = 0;; ++i) {
                const std::string user = "c" + std::to_string(cycle) + "u" + std::to_string(i);
                if (AddLine(client, user) != 1) return;  // the server is gone
                std::lock_guard lock(mutex);
                acknowledged.push_back(user);
                ++answered;
            }
        });
        while (answered < 20) std::this_thread::sleep_for(2ms);
        // The pauses are 7, 14 and 21 ms, so the cycles do not all strike at the same offset.
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * (cycle + 1)));  // kill at some point in a write
        server.Signal(SIGKILL);
        ASSERT_TRUE(server.WaitExit(5s));
        // Joined before the link is closed, because the writer uses it until its last request
        // fails. After the last join the list can be read without the mutex.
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
    // An ASSERT inside a lambda leaves only the lambda, so after a failed write the test goes on
    // with fewer recorded lines.
    auto write = [&](const std::string& prefix) {
        for (int i = 0; i < 10; ++i) {
            const std::string user = prefix + std::to_string(i);
            ASSERT_EQ(AddLine(client, user), 1);
            acknowledged.push_back(user);
        }
    };
    // In WAL mode, committed changes can sit in this file until a checkpoint copies them to the
    // database. If a subcommand removed it on closing, the server would go on writing to a file
    // without a name, and those writes would be lost.
    const std::string wal = folder.path + "/central.db-wal";
    write("before");
    ASSERT_TRUE(Exists(wal));
    // The documented ways to change data beside the server: an account, a pickup.
    EXPECT_EQ(RunSubcommand(folder, "account agent7 --role 2 --password-stdin --balance 50", "pw7\\n"), 0);
    EXPECT_TRUE(Exists(wal)) << "the running server's WAL was removed";
    write("between");
    // An unknown code changes nothing, yet the command still opens and closes the database, which
    // is the moment the WAL is at stake.
    EXPECT_EQ(RunSubcommand(folder, "pickup NOSUCHCODE"), 2);
    EXPECT_EQ(RunSubcommand(folder, "account agent7 --add-balance 5"), 0);
    EXPECT_TRUE(Exists(wal)) << "the running server's WAL was removed";
    write("after");
    // SIGKILL gives the server no chance to tidy up, so the checks below see just what had reached
    // the files.
    server.Signal(SIGKILL);
    ASSERT_TRUE(server.WaitExit(5s));
    client.Close();

    ExpectAllStored(folder, acknowledged);
    Store store;
    std::string error;
    ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
    const auto agent = store.FindAccount("agent7");
    ASSERT_TRUE(agent);
    // Both changes made beside the server must have survived: 50 at creation plus 5 added is 55.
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
        // Sets the balance back to 10 each round, since the round before should have left 1. The
        // first round also creates the account.
        EXPECT_EQ(RunSubcommand(folder, "account spender --role 2 --password-stdin --balance 10",
                                std::string(kPassword) + "\\n"),
                  0);
        std::atomic<int> created{0};
        std::vector<std::thread> spenders;
        for (const CentralProcess* server : {&first, &second}) {
            // The port is captured by value because the thread may start after the loop has moved
            // on, when a reference to the loop variable would no longer name its server.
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
        // 10 yuan pay for three vouchers of 3 and leave 1; a fourth would need 2 more. If both
        // servers spent from the same old balance, more than three would be created.
        EXPECT_EQ(created.load(), 3) << "round " << round;
        EXPECT_NEAR(account->balance, 1.0, 1e-9) << "round " << round;
    }
}

// A login on a plain socket: the answer's token, or empty.
link::Bytes RawLogin(RawPeer& peer, const std::string& account) {
    const auto key = link::EnvelopeKey::Default();
    if (!peer.SendRequest({link::TextItem(protocol::Info(Command::Login).name), link::TextItem(account),
                           link::TextItem(kPassword), link::TextItem("2.1.5"), link::TextItem(""), link::IntItem(1)},
                          key))
        return {};
    const auto answer = peer.ReadAnswer(key);
    ItemList items;
    // Each test guards the next: there must be an answer, it must parse, it must have four items,
    // and the result must be 1 before the token is taken.
    return answer && link::ParseItems(*answer, items) && items.size() == 4 && link::ItemInt(items[0]) == 1
               ? items[2]
               : link::Bytes();
}

// A cheap read with an empty middle item, used to make a plain connection count as logged in with
// the given token.
ItemList BalanceRequest(const link::Bytes& token) {
    return {link::TextItem(protocol::Info(Command::GetBalance).name), link::Bytes(), token};
}

// Writes to the file through its own store, which is closed on return; the tests call it before
// they start the server.
void AddAgent(const TempFolder& folder, const std::string& name) {
    Store store;
    std::string error;
    ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
    ASSERT_TRUE(store.PutAccount(MakeAccount(name, kPassword, kRoleAgent, 100.0, support::OleNow() + 30)));
}

size_t CountInLog(const TempFolder& folder, const std::string& text) {
    std::ifstream log(folder.path + "/server.log");
    size_t count = 0;
    // Counts lines that contain the text, so two hits in one line count once.
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

TEST(CentralProcessTest, TheAdministratorLogsInWhateverOneAgentsTokenAndStrangersOnItsAddressHold) {
    TempFolder folder;
    Prepare(folder);
    AddAgent(folder, "agent01");
    CentralProcess server;
    // The limits are small enough for the crowd to reach: 100 connections on one token against 4
    // per account, and 30 idle ones against 10 per address.
    ASSERT_TRUE(server.Start(folder, {"--max-connections", "40", "--max-connections-per-address", "10",
                                      "--max-connections-per-account", "4"}));
    RawPeer agent(server.Port(), "127.0.0.2");
    const link::Bytes token = RawLogin(agent, "agent01");
    ASSERT_FALSE(token.empty());
    // The agent's token on 100 connections from 5 addresses, each kept logged in.
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<RawPeer>(server.Port(), "127.0.0." + std::to_string(2 + i % 5)));
        // The answer does not matter, as the server may already have dropped this connection for
        // the account's cap.
        if (flood.back()->SendRequest(BalanceRequest(token), link::EnvelopeKey::Default()))
            (void)flood.back()->ReadAnswer(link::EnvelopeKey::Default(), 1s);
    }
    // 30 idle strangers on the administrator's own address, reconnecting as soon as they are dropped.
    std::atomic<bool> stop{false};
    std::thread strangers([&] {
        // With 30 peers and room for 10, some are always being displaced, and this thread replaces
        // them at once to keep up the pressure.
        std::vector<std::unique_ptr<RawPeer>> idle(30);
        while (!stop) {
            for (auto& peer : idle)
                if (!peer || !peer->Connected() || peer->WaitClosed(1ms))
                    peer = std::make_unique<RawPeer>(server.Port(), "127.0.0.1");
            std::this_thread::sleep_for(5ms);
        }
    });
    int loggedIn = 0;
    for (int i = 0; i < 10; ++i) {
        link::ServerLink admin;
        loggedIn += LogIn(admin, server.Port()) ? 1 : 0;
    }
    stop = true;
    // Nothing between the start of the thread and this join may leave the test, because destroying
    // a thread that is still joinable ends the whole program.
    strangers.join();
    // A login the server has not read yet is still a stranger's connection: under a sanitizer's slowness ten newer
    // strangers can make it the oldest and displace it. Elsewhere every login gets through.
    if (qmesh::testing::kSanitizedBuild) {
        EXPECT_GE(loggedIn, 8);
    } else {
        EXPECT_EQ(loggedIn, 10);
    }
    // The log shows that both caps were really reached; without that, the successful logins would
    // prove little.
    EXPECT_GT(CountInLog(folder, "at the cap of 4 connections per account"), 0u);
    EXPECT_GT(CountInLog(folder, "at the cap of 10 connections per address before a login"), 0u);
}

TEST(CentralProcessTest, UnfinishedLargePacketsHoldNoMoreThanTheReceiveMemory) {
    TempFolder folder;
    Prepare(folder);
    AddAgent(folder, "agent01");
    constexpr size_t kReceiveMemory = 32u << 20;
    CentralProcess server;
    // All senders share one agent's token, so the account cap is set to 0; otherwise connections
    // could be closed for their number and not for their bytes.
    ASSERT_TRUE(server.Start(
        folder, {"--receive-memory", std::to_string(kReceiveMemory), "--max-connections-per-account", "0"}));
    RawPeer agent(server.Port());
    const link::Bytes token = RawLogin(agent, "agent01");
    ASSERT_FALSE(token.empty());
    // The kernel's figure is a high-water mark that does not fall by itself, so it is read after
    // start and login, and only the rise from here on counts.
    const long before = server.PeakRssKb();
    // 100 logged-in connections, each sending most of a 4 MiB packet and stopping: 350 MB if nothing held back.
    const std::string most = link::PackHeader(4'000'000) + std::string(3'500'000, 'x');
    std::vector<std::unique_ptr<RawPeer>> senders;
    for (int i = 0; i < 100; ++i) {
        auto peer = std::make_unique<RawPeer>(server.Port());
        // An answered request logs the connection in first, so the large packet is not judged as a
        // stranger's.
        ASSERT_TRUE(peer->SendRequest(BalanceRequest(token), link::EnvelopeKey::Default()));
        ASSERT_TRUE(peer->ReadAnswer(link::EnvelopeKey::Default()));
        size_t sent = 0;
        while (sent < most.size()) {
            // send may take only part of the data, hence the running offset. MSG_NOSIGNAL turns a
            // connection closed by the server into an error instead of a SIGPIPE that would kill
            // the test.
            const ssize_t n = ::send(peer->Fd(), most.data() + sent, most.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // closed by the server meanwhile
            sent += size_t(n);
        }
        // Keeps the socket open, so that the unfinished packets pile up in the server; a closed
        // peer would release its share.
        senders.push_back(std::move(peer));
    }
    size_t closed = 0;
    for (auto& peer : senders) closed += peer->WaitClosed(300ms) ? 1 : 0;  // closed as their bytes came
    const long growth = server.PeakRssKb() - before;
    RecordProperty("peak_growth_kib", std::to_string(growth));
    // 33,554,432 bytes have room for at most nine times 3,500,000, so at least 91 of the 100 must
    // go; 90 leaves one to spare.
    EXPECT_GE(closed, 90u);  // at most 32 MiB of 4 MiB packets are kept
    // Sanitizers add memory of their own, so the figure means little there. The limit works out in
    // KiB: 8 times 32 MiB is 262,144 KiB, against about 341,800 KiB for all the packets.
    if (!qmesh::testing::kSanitizedBuild) {
        // Well below the 350 MB the packets would take. Not yet within the cap itself: read buffers and blocks the
        // allocator keeps come on top of the bytes the cap counts (150-185 MiB measured on an idle machine).
        EXPECT_LT(growth, long(8 * kReceiveMemory / 1024)) << "peak grew from " << before << " KiB";
    }
    EXPECT_GT(CountInLog(folder, "bytes of unfinished packets"), 0u);
    // The server goes on: a login and a read answer.
    link::ServerLink admin;
    EXPECT_TRUE(LogIn(admin, server.Port()));
}

}  // namespace
}  // namespace qmesh::central::testing

namespace qmesh::central::testing {
namespace {

TEST(CentralProcessTest, BackupDuringWritesIsIntactAndHoldsEveryWriteAnsweredBeforeIt) {
    TempFolder folder;
    Prepare(folder);
    CentralProcess server;
    // The seeded lines give the backup more to copy while the writer keeps adding.
    ASSERT_TRUE(server.Start(folder, {"--seed-lines", "5000"}));
    link::ServerLink client;
    ASSERT_TRUE(LogIn(client, server.Port()));
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const std::string user = "w" + std::to_string(i);
            if (AddLine(client, user) != 1) return;
            std::lock_guard lock(mutex);
            acknowledged.push_back(user);
        }
    });
    // Returns a copy made under the lock, so callers can look through it while the writer goes on
    // appending.
    auto answered = [&] {
        std::lock_guard lock(mutex);
        return acknowledged;
    };
    while (answered().size() < 30) std::this_thread::sleep_for(2ms);
    // Taken before the backup starts: only these lines must be in the copy. Later ones may or may
    // not have made it.
    const std::vector<std::string> before = answered();
    const std::string copy = folder.path + "/copy.sqlite";
    EXPECT_EQ(RunSubcommand(folder, "backup '" + copy + "'"), 0);
    // The server kept answering writes.
    const size_t afterBackup = answered().size();
    while (answered().size() < afterBackup + 10) std::this_thread::sleep_for(2ms);
    stop = true;
    // The writer is joined before the first ASSERT, since leaving the test with the thread still
    // running would end the program.
    writer.join();

    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(Exists(copy + "-wal")) << "the copy is one file";
    ExpectIntact(folder, copy);
    ExpectAllStored(folder, before, copy);
    // The database itself is never a backup's target.
    EXPECT_EQ(RunSubcommand(folder, "backup '" + folder.path + "/central.db'"), 1);
    EXPECT_EQ(RunSubcommand(folder, "backup '" + folder.path + "/central.db-wal'"), 1);
    // Run after both refusals, to show that neither attempt touched the live database.
    ExpectIntact(folder);
}

TEST(CentralProcessTest, KeygenPiecesRoundTripThroughASettingsFile) {
    TempFolder folder;
    Prepare(folder);
    int status = -1;
    const std::string pieces = SubcommandOutput(folder, "keygen", &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(SubcommandOutput(folder, "keygen", &status), pieces) << "fresh pieces every time";
    const std::string config = folder.path + "/keyed.ini";
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before Load reads it.
    std::ofstream(config) << "[server]\nport = 8883\n" << pieces;
    support::Settings settings;
    std::string error;
    ASSERT_TRUE(settings.Load(config, &error)) << error;
    link::EnvelopeKey key;
    // Builds the client's key from the same file the server gets, so the login below works only if
    // both derive the same key.
    ASSERT_TRUE(link::EnvelopeKey::FromSettings(settings, &key, &error)) << error << "\n" << pieces;
    EXPECT_EQ(key.KeyText().size(), 16u) << "no zero byte shortens the key";
    EXPECT_NE(key.KeyText(), link::EnvelopeKey::Default().KeyText());

    CentralProcess server;
    CentralProcess::Options options;
    options.config = config;
    ASSERT_TRUE(server.Start(folder, options));
    link::ServerLink sharing, builtIn;
    EXPECT_TRUE(LogIn(sharing, server.Port(), "admin", key));
    // Account and password are right here, so the differing key is the only reason for the
    // refusal.
    EXPECT_FALSE(LogIn(builtIn, server.Port()));
    // The journal test expects a warning about built-in key pieces; with pieces of its own the
    // server must not log it.
    EXPECT_EQ(ReadFile(folder.path + "/server.log").find("built-in"), std::string::npos);
}

TEST(CentralProcessTest, AccountsAreListedDisabledAndDeletedBesideARunningServer) {
    TempFolder folder;
    Prepare(folder);
    CentralProcess server;
    ASSERT_TRUE(server.Start(folder));
    ASSERT_EQ(RunSubcommand(folder, "account agent7 --role 2 --password-stdin --add-balance 12.5",
                            std::string(kPassword) + "\n"),
              0);
    auto list = [&] {
        int status = -1;
        const std::string out = SubcommandOutput(folder, "account --list", &status);
        EXPECT_EQ(status, 0);
        // With exceptions switched off, bad output gives a discarded value that fails the checks
        // instead of throwing out of the test.
        return nlohmann::json::parse(out, nullptr, false);
    };
    nlohmann::json accounts = list();
    ASSERT_TRUE(accounts.is_array() && accounts.size() == 2) << accounts;
    // Refers into accounts, so that list must stay unchanged while it is used; later checks fetch
    // a new list.
    const nlohmann::json& agent = accounts[1];
    EXPECT_EQ(agent["name"], "agent7");
    EXPECT_EQ(agent["role"], 2);
    EXPECT_TRUE(agent["permissions"].is_array() && !agent["permissions"].empty());
    // The new account starts from nothing, so adding 12.5 gives 12.5, a value that binary floating
    // point holds exactly.
    EXPECT_EQ(agent["balance"], 12.5);
    EXPECT_TRUE(
        std::regex_match(agent["expiresAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_EQ(agent["expired"], false);
    EXPECT_EQ(agent["banned"], false);
    EXPECT_TRUE(agent["lastLoginAt"].is_null());
    EXPECT_FALSE(agent.contains("hash") || agent.contains("salt"));

    link::ServerLink working;
    // This login is made before the account is disabled, to show that disabling also reaches
    // sessions already open.
    ASSERT_TRUE(LogIn(working, server.Port(), "agent7"));
    EXPECT_EQ(RunSubcommand(folder, "account agent7 --disable"), 0);
    EXPECT_NE(AddLine(working, "after-disable"), 1) << "a running login lapses";
    link::ServerLink again;
    EXPECT_FALSE(LogIn(again, server.Port(), "agent7"));
    // A disabled account shows up as expired, which is why granting it days again is enough to let
    // it log in.
    EXPECT_EQ(list()[1]["expired"], true);
    EXPECT_EQ(RunSubcommand(folder, "account agent7 --days 10"), 0);
    link::ServerLink enabled;
    EXPECT_TRUE(LogIn(enabled, server.Port(), "agent7"));
    EXPECT_TRUE(list()[1]["lastLoginAt"].is_string());

    EXPECT_EQ(RunSubcommand(folder, "account agent7 --delete"), 0);
    link::ServerLink deleted;
    EXPECT_FALSE(LogIn(deleted, server.Port(), "agent7"));
    EXPECT_EQ(list().size(), 1u);

    // Refusals: nothing changes.
    for (const char* refused : {"account nobody --delete", "account nobody --disable",
                                "account newcomer --role 2" /* no terminal for the password */, "account --list admin",
                                "account admin --delete --ban", "account admin --password-stdin --set-password",
                                "account admin --disable --days 3"}) {
        // RunSubcommand pipes in an empty input, so no command here can prompt on a terminal. Any
        // status but 0 counts as a refusal.
        EXPECT_NE(RunSubcommand(folder, refused), 0) << refused;
    }
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0]["expired"], false);
}

TEST(CentralProcessTest, ListensOnIpv6AndIpv4AndLogsForTheJournal) {
    TempFolder folder;
    Prepare(folder);
    CentralProcess server;
    CentralProcess::Options options;
    // One IPv6 socket on the any-address also takes IPv4 clients, which the system reports as
    // mapped addresses such as ::ffff:127.0.0.1. The log is expected to show the plain 127.0.0.1.
    options.server = "[::]:0";
    options.journal = true;
    ASSERT_TRUE(server.Start(folder, options));
    link::ServerLink client;  // an IPv4 client of the IPv6 listener
    ASSERT_TRUE(LogIn(client, server.Port()));
    EXPECT_EQ(AddLine(client, "v4"), 1);
    // Set up by hand because LogIn sends the right password, while the log needs a failed attempt
    // to report.
    link::ServerLink wrong;
    link::LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = server.Port();
    ASSERT_TRUE(wrong.SetUp(settings, [](link::NoticeKind) {}));
    EXPECT_FALSE(commands::Login(wrong, {"admin", "wrong password", "2.1.5", "", 1}).Ok());
    {
        // An IPv6 client sends a packet that is no request.
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(server.Port());
        address.sin6_addr = in6addr_loopback;
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The announced length of 4 matches "junk", so the packet is complete and is turned down
        // for its content, not awaited as unfinished.
        const std::string packet = link::PackHeader(4) + "junk";
        ASSERT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
        // A dropped packet gets no answer: the log line is written by the time a second later.
        std::this_thread::sleep_for(1s);
        ::close(fd);
    }
    // A normal stop, awaited before the log is read, so that the server has written all its lines.
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitExit(5s));

    const std::string log = ReadFile(folder.path + "/server.log");
    std::istringstream lines(log);
    size_t listening = 0;
    for (std::string line; std::getline(lines, line);) {
        // systemd reads a leading number in angle brackets as the priority: 3 error, 4 warning, 6
        // information, 7 debug. A lowercase letter must follow at once, so a line with its own
        // date, as in "<6>2024", fails.
        EXPECT_TRUE(std::regex_search(line, std::regex("^<[3467]>[a-z]"))) << "no priority or an own stamp: " << line;
        listening += line.find("listening on") != std::string::npos ? 1 : 0;
    }
    // A single line, because one socket serves both address families.
    EXPECT_EQ(listening, 1u) << log;
    for (const char* expected :
         {"<4>the [link] key pieces are the built-in ones", "<4>failed login from 127.0.0.1: result -3, account admin",
          "from 127.0.0.1: 通讯_添加线路 by admin (user v4 on node1): answered, result 1",
          "from ::1: unreadable request"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " not in\n" << log;
    }
}

}  // namespace
}  // namespace qmesh::central::testing
