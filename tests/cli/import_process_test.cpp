// qmeshctl and qmesh-central as their own processes: a lines-import of 200 rows with 16 in flight goes through a
// restart of the server (same database and port) and through lapsing logins with every row created, and the
// server sees one login per lapse, not one per request in flight. `lines` streams a large listing in bounded
// memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "central/accounts.h"
#include "central/store.h"
#include "netpeers/clean_environment.h"
#include "netpeers/port_file.h"
#include "sanitizer_build.h"
#include "support/date_time.h"

namespace qmesh::cli::testing {
namespace {

using namespace std::chrono_literals;

// Prepare stores the administrator with this password and Qmeshctl logs in with it, so both must
// use the same constant.
constexpr const char* kPassword = "import-pw";

// A file that is missing or cannot be opened reads as empty text, so a check on the content fails
// rather than the read.
std::string ReadAll(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" is
// found twice in "aaaa". The part must not be empty, or the search would never move on.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A folder of its own: database, settings, the programs' output.
struct Folder {
    // Declare the folder before the processes that use it. Locals are destroyed in reverse order,
    // so the processes are killed first and the folder is removed last. Pass it by reference,
    // because the destructor of a copy would delete the directory too.
    std::string path;
    Folder() {
        char name[] = "/tmp/qmeshctl-process-XXXXXX";
        // mkdtemp writes the final name into the array. On failure the path stays empty, which the
        // destructor takes as nothing to remove.
        path = ::mkdtemp(name) ? name : "";
    }
    ~Folder() {
        // The overload with an error code reports a failed removal instead of throwing, which in a
        // destructor would end the test program.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Returns in the parent at once, without waiting, so the caller must reap the child. The result is
// -1 when the fork fails; a program that cannot be executed shows up later as exit status 127.
// Both outputs are opened for appending, so one file can serve for both without either overwriting
// the other.
pid_t Spawn(std::vector<std::string> args, const std::string& out, const std::string& err) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Runs after the fork, so the environment of the test process itself is left as it was.
        netpeers::ClearQmeshEnvironment();
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), 2);
        // execv wants an array of writable strings closed by a null pointer. The pointers refer
        // into args, which must stay unchanged until the call.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// qmesh-central on the folder's database; `log` collects its output.
class Central {
public:
    ~Central() { Kill(); }

    // Starts the server and waits up to 60 seconds for it to report its port. Port 0 lets the
    // system choose a free one, and Port() then gives the real number. On false the port is
    // unchanged, but the process may exist and is still ended by Kill.
    bool Start(const Folder& folder, const std::string& log, uint16_t port, std::vector<std::string> extra = {}) {
        // A port file left by an earlier server in the same folder is removed before the start;
        // otherwise the wait below could return at once with the old content.
        const std::string portFile = folder.path + "/port";
        ::unlink(portFile.c_str());
        std::ofstream(folder.path + "/empty.ini").flush();
        std::vector<std::string> args = {QMESH_CENTRAL_BINARY,
                                         "--config",
                                         folder.path + "/empty.ini",
                                         "--db",
                                         folder.path + "/central.db",
                                         "--server",
                                         "127.0.0.1:" + std::to_string(port),
                                         "--port-file",
                                         portFile};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = Spawn(args, log, log);
        const auto listening = netpeers::WaitForPortFile(portFile, 60s);
        if (listening) m_port = *listening;
        return listening.has_value();
    }
    void Kill() {
        // Covers a server never started, one already killed and a failed fork. The test matters
        // because kill with a pid of -1 would signal every process it may reach.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // Once reaped, the pid may be given to another process, so it is forgotten. This lets the
        // destructor follow an explicit Kill.
        m_pid = -1;
    }
    uint16_t Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// qmeshctl as the administrator; its output in files of the folder.
class Qmeshctl {
public:
    // The program runs as soon as the object exists. The global options come first, then the
    // command with its arguments. The old output files are removed before the start because Spawn
    // appends, and leftovers would spoil the JSON.
    Qmeshctl(const Folder& folder, uint16_t port, std::vector<std::string> args) : m_folder(folder.path) {
        // The temporary stream is closed at the end of this statement, so the settings are on disk
        // before the program starts.
        std::ofstream(m_folder + "/qmesh.ini") << "[server]\ntimeout_ms = 10000\n[link]\nin_flight = 16\n";
        std::vector<std::string> all = {QMESHCTL_BINARY,
                                        "--config",
                                        m_folder + "/qmesh.ini",
                                        "--server",
                                        "127.0.0.1:" + std::to_string(port),
                                        "--user",
                                        "admin",
                                        "--password",
                                        kPassword};
        all.insert(all.end(), args.begin(), args.end());
        ::unlink((m_folder + "/ctl.out").c_str());
        ::unlink((m_folder + "/ctl.err").c_str());
        m_pid = Spawn(all, m_folder + "/ctl.out", m_folder + "/ctl.err");
    }
    // Ends a run nobody waited for, as when a fatal check leaves the test early. After Wait the
    // pid is -1 and nothing is done.
    ~Qmeshctl() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits (at most two minutes) for the exit: its status, -1 when it did not exit by itself.
    int Wait() {
        // Call this once per object: it clears the pid, and a wait for pid -1 would take any
        // child, such as the server.
        int status = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 120s;; std::this_thread::sleep_for(10ms)) {
            // wait4 also delivers the resource usage of this one child, which PeakRssKiB reads.
            // WNOHANG keeps the loop polling, so the deadline can take effect.
            if (::wait4(m_pid, &status, WNOHANG, &m_usage) == m_pid) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::wait4(m_pid, &status, 0, &m_usage);
                // Marks the timeout, so that the line after the loop does not decode the status of
                // the kill.
                status = -1;
                break;
            }
        }
        m_pid = -1;
        // A program ended by a signal gives -1 as well, since it has no exit status of its own.
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Linux gives this figure in KiB. It is 0 until Wait has collected the child.
    long PeakRssKiB() const { return m_usage.ru_maxrss; }
    std::string Out() const { return ReadAll(m_folder + "/ctl.out"); }
    std::string Err() const { return ReadAll(m_folder + "/ctl.err"); }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    rusage m_usage{};
};

// The database of a new server: the administrator and one line server.
void Prepare(const Folder& folder) {
    // The store is local, so it is gone before a test starts its server on the same file. A fatal
    // check here leaves only this function; the calling test goes on.
    central::Store store;
    std::string error;
    ASSERT_TRUE(store.Open(folder.path + "/central.db", &error)) << error;
    const double now = support::OleNow();
    ASSERT_TRUE(store.PutAccount(central::MakeAccount("admin", kPassword, central::kRoleAdministrator, 0.0, now + 30)));
    // The import rows name this node and its single address, so both must match what ImportFile
    // writes.
    formats::ServerRecord record{"127.0.0.1:18080", "node1", {"198.18.0.1"}, 1.0, 100, 100, -1, 1080, 9191};
    bool added = false;
    ASSERT_TRUE(store.SaveServer(record, &added));
}

// A lines-import file of `rows` lines on node1.
std::string ImportFile(const Folder& folder, int rows) {
    const std::string path = folder.path + "/lines.csv";
    std::ofstream csv(path);
    csv << "node,user,password,type,days,address\n";
    for (int i = 0; i < rows; ++i) csv << "node1,buyer" << i << ",pw" << i << ",socks5,30,198.18.0.1/1080\n";
    return path;
}

// Counts through a read-only connection of its own, so it works while the server runs and after it
// was killed. The result is -1 when the database cannot be read, which a caller polling for
// progress sees as not there yet.
int64_t StoredLines(const Folder& folder) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2((folder.path + "/central.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to a second for a lock the server holds instead of failing at once.
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM lines", -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            count = sqlite3_column_int64(query, 0);
        // The statement must go before the connection, which refuses to close while one is open.
        // Finalizing null does nothing.
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
}

// Every row created and reported so.
void ExpectEveryRowCreated(const Qmeshctl& ctl, int status, const Folder& folder, int rows) {
    // The status comes from Wait, so the program has ended and its output is complete by the time
    // it is read here.
    EXPECT_EQ(status, 0) << ctl.Err();
    const auto report = nlohmann::json::parse(ctl.Out(), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << ctl.Out();
    EXPECT_EQ(report["created"], rows) << ctl.Err();
    EXPECT_EQ(report["failed"], 0);
    EXPECT_EQ(report["unknown"], 0);
    // The database is asked as well as the report: a lost row would make this count too low, and a
    // row stored twice too high.
    EXPECT_EQ(StoredLines(folder), rows);
}

// The piece of the server's log line that CountOf looks for to count logins.
constexpr const char* kLoginLogged = ": login of ";

TEST(QmeshctlImportProcess, ARestartOfTheServerInTheMiddleCostsNoRow) {
    Folder folder;
    Prepare(folder);
    Central first;
    // Answers take a while, so the run is still going when the server goes.
    ASSERT_TRUE(first.Start(folder, folder.path + "/first.log", 0, {"--answer-delay-ms", "20"}));
    // The second server is started on this same port, the only address the running qmeshctl knows.
    const uint16_t port = first.Port();
    constexpr int kRows = 200;
    Qmeshctl ctl(folder, port, {"lines-import", ImportFile(folder, kRows)});
    // Waits until 66 of the 200 rows are stored, so that the kill falls in the middle of the run.
    // The deadline only ends the wait; the checks below judge the outcome.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         StoredLines(folder) < kRows / 3 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    first.Kill();  // kill -9: answers of requests it carried out may be lost
    // Read after the kill, when no more rows can arrive. If all 200 were already there, the
    // restart would have tested nothing.
    const int64_t before = StoredLines(folder);
    EXPECT_LT(before, kRows) << "the run ended before the restart";
    std::this_thread::sleep_for(300ms);  // nothing listens meanwhile
    Central second;
    ASSERT_TRUE(second.Start(folder, folder.path + "/second.log", port));
    ExpectEveryRowCreated(ctl, ctl.Wait(), folder, kRows);
    // The tokens died with the first server: the requests in flight met one lapse, and one login renewed it.
    EXPECT_EQ(CountOf(ReadAll(folder.path + "/second.log"), kLoginLogged), 1u) << ReadAll(folder.path + "/second.log");
}

TEST(QmeshctlImportProcess, LapsingLoginsCostNoRowAndOneLoginEach) {
    Folder folder;
    Prepare(folder);
    Central server;
    ASSERT_TRUE(server.Start(folder, folder.path + "/server.log", 0, {"--lapse-every", "20"}));
    constexpr int kRows = 200;
    Qmeshctl ctl(folder, server.Port(), {"lines-import", ImportFile(folder, kRows)});
    ExpectEveryRowCreated(ctl, ctl.Wait(), folder, kRows);
    const std::string log = ReadAll(folder.path + "/server.log");
    const size_t lapses = CountOf(log, "by the fault switch");
    // Without any login in the log this unsigned difference would wrap to a huge number and fail
    // the upper bound below.
    const size_t relogins = CountOf(log, kLoginLogged) - 1;  // the first login is qmeshctl's own
    // The two lower bounds show that logins really lapsed and were renewed. With no lapse and no
    // new login the upper bound would hold by itself.
    EXPECT_GE(lapses, 5u);
    EXPECT_GE(relogins, 1u);
    EXPECT_LE(relogins, lapses) << "at most one login per lapse, not one per request in flight";
}

TEST(QmeshctlImportProcess, ARowOverTheLimitIsRefusedByItsLineAndTheRestGoOn) {
    Folder folder;
    Prepare(folder);
    Central server;
    ASSERT_TRUE(server.Start(folder, folder.path + "/server.log", 0));
    const std::string path = folder.path + "/long.csv";
    {
        // The block closes the stream, so the whole file is written before qmeshctl opens it. The
        // middle row carries a password of 64 MiB, far over the limit of 1 MiB, between two
        // ordinary rows.
        std::ofstream csv(path);
        csv << "node,user,password,type,days,address\n"
            << "node1,buyer0,pw0,socks5,30,198.18.0.1/1080\n"
            << "node1,buyer1," << std::string(64u << 20, 'x') << ",socks5,30,198.18.0.1/1080\n"
            << "node1,buyer2,pw2,socks5,30,198.18.0.1/1080\n";
    }
    Qmeshctl ctl(folder, server.Port(), {"lines-import", path});
    EXPECT_EQ(ctl.Wait(), 1);
    const auto report = nlohmann::json::parse(ctl.Out(), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << ctl.Out();
    EXPECT_EQ(report["created"], 2);
    EXPECT_EQ(report["skipped"], 1);
    EXPECT_EQ(report["rows"][1]["line"], 3);
    EXPECT_NE(ctl.Err().find("line 3 skipped: the row is longer than 1 MiB"), std::string::npos) << ctl.Err();
    // The limit of 48 MiB is less than the 64 MiB password alone, so a program that kept the row
    // in memory would exceed it. Sanitizers add memory of their own, so their builds skip the
    // check.
    if (!qmesh::testing::kSanitizedBuild) {
        EXPECT_LT(ctl.PeakRssKiB(), 48 * 1024) << "the long row is not held";
    }
}

TEST(QmeshctlListingProcess, LinesStreamsTheListingInBoundedMemory) {
    Folder folder;
    Prepare(folder);
    Central server;
    constexpr int kLines = 100'000;
    ASSERT_TRUE(server.Start(folder, folder.path + "/server.log", 0, {"--seed-lines", std::to_string(kLines)}));
    Qmeshctl ctl(folder, server.Port(), {"lines"});
    EXPECT_EQ(ctl.Wait(), 0) << ctl.Err();
    // The whole listing is held here in the test process, which does not count towards the
    // measured peak of qmeshctl.
    const std::string out = ctl.Out();
    const auto listing = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(listing.is_discarded());
    EXPECT_EQ(listing["ok"], true);
    EXPECT_EQ(listing["count"], kLines);
    EXPECT_EQ(listing["lines"].size(), static_cast<size_t>(kLines));
    // The listing is read as it inflates and written as it is read: well below twice the output, where the
    // records and JSON values of the whole listing took about 30 times it.
    const long peakKiB = ctl.PeakRssKiB();
    std::printf("lines: %zu MiB written, peak RSS %ld KiB\n", out.size() >> 20, peakKiB);
    if (!qmesh::testing::kSanitizedBuild) {
        // The peak is in KiB and the output in bytes, so the peak is multiplied by 1024 first. An
        // output of 10 MiB, for example, would allow a peak just under 20 MiB.
        EXPECT_LT(peakKiB * 1024, 2 * static_cast<long>(out.size())) << "peak RSS " << peakKiB << " KiB";
    }
}

}  // namespace
}  // namespace qmesh::cli::testing
