// Attacks on qmesh-central, measured from outside: the real executable runs as its own process on loopback, and
// what an attack costs it is read from /proc (its resident memory, its descriptors), from the log it writes and
// from what an operator still gets meanwhile.
//   TransferMemory: logged-in clients ask for a large listing again and again and never fetch a part.
//   TrickleBeforeLogin: a thousand connections that never log in, each sending a byte a second.
//   LogFlood: one connection sending one-byte packets as fast as it can.
//   LoginUnderWrongLoginChurn: 100 addresses churning connections of 10 wrong logins each; an operator logs in.
//   LoginAndReadUnderOutsideLock: another process holds the database's write lock for 20 s, 4 writers wait; an
//   operator logs in and reads.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "central/accounts.h"
#include "central/raw_peer.h"
#include "central/store.h"
#include "fixtures/process_memory.h"
#include "netpeers/clean_environment.h"
#include "protocol/catalogue.h"
#include "protocol/login.h"
#include "protocol/request_codec.h"
#include "protocol/wire_words.h"
#include "support/date_time.h"

using namespace qmesh;
using central::testing::RawPeer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPassword = "attack-bench-pw";
constexpr const char* kClientVersion = "2.1.5";

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A folder of its own for the database, settings, port file and the server's output.
struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/qmesh-attack-bench-XXXXXX";
        path = ::mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string LogPath() const { return path + "/server.log"; }
};

// Both ends hold a thousand sockets and more; the server inherits the limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Administrator accounts, written before the server starts.
bool PutAccounts(const TempFolder& folder, const std::vector<std::string>& names) {
    central::Store store;
    std::string error;
    if (!store.Open(folder.path + "/central.db", &error)) return false;
    const double expires = support::OleDateAddDays(support::OleNow(), 30);
    for (const auto& name : names)
        if (!store.PutAccount(central::MakeAccount(name, kPassword, central::kRoleAdministrator, 0.0, expires)))
            return false;
    return true;
}

// The qmesh-central executable as a child process: its standard error (the log) goes to the folder's server.log.
class CentralProcess {
public:
    ~CentralProcess() { Kill(); }

    /// Starts the server on the folder's database and waits up to `wait` for its port.
    bool Start(const TempFolder& folder, std::vector<std::string> extra, std::chrono::seconds wait = 20s) {
        const std::string portFile = folder.path + "/port";
        const std::string config = folder.path + "/empty.ini", database = folder.path + "/central.db";
        std::ofstream(config).flush();
        std::vector<std::string> args = {QMESH_CENTRAL_BINARY, "--config",    config,        "--db",  database,
                                         "--server",           "127.0.0.1:0", "--port-file", portFile};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            netpeers::ClearQmeshEnvironment();
            const int out = ::open((folder.path + "/server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int log = ::open(folder.LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(log, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (m_pid < 0) return false;
        for (auto deadline = Clock::now() + wait; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;  // it ended without listening
                return false;
            }
            int value = 0;
            if ((std::ifstream(portFile) >> value) && value > 0) {
                m_port = static_cast<uint16_t>(value);
                return true;
            }
        }
        return false;
    }

    uint16_t Port() const { return m_port; }

    /// A field of the server's /proc/PID/status in MiB (VmRSS, VmHWM); -1 when unknown.
    double StatusMiB(const std::string& field) const { return qmesh::bench::StatusMiB(field, std::to_string(m_pid)); }

    /// Starts the server's peak resident set (VmHWM) afresh from the current one.
    void ResetPeak() const { qmesh::bench::ResetPeak(std::to_string(m_pid)); }

    /// The descriptors the server holds open (sockets, database, log).
    int Descriptors() const {
        std::error_code error;
        int count = 0;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(m_pid) + "/fd", error), end;
             !error && it != end; it.increment(error))
            ++count;
        return count;
    }

    /// SIGTERM and, when it has not ended within three seconds, SIGKILL.
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (auto deadline = Clock::now() + 3s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
        }
        Kill();
    }

private:
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// Logs `peer` in; the login token, or nothing when the login did not succeed within `wait`.
std::optional<link::Bytes> LogIn(RawPeer& peer, const std::string& account, std::chrono::milliseconds wait) {
    const auto key = link::EnvelopeKey::Default();
    if (!peer.Connected() || !peer.SendRequest({link::TextItem(protocol::Info(protocol::Command::Login).name),
                                                link::TextItem(account), link::TextItem(kPassword),
                                                link::TextItem(kClientVersion), link::TextItem(""), link::IntItem(1)},
                                               key))
        return std::nullopt;
    const auto answer = peer.ReadAnswer(key, wait);
    link::ItemList items;
    if (!answer || !link::ParseItems(*answer, items) || items.size() != 4 ||
        link::ItemInt(items[0]) != protocol::kLoginOk)
        return std::nullopt;
    return items[2];
}

// Many logged-in administrators (one account each: a second login of an account lapses the first one's token)
// ask for the whole line listing again and again and read only the announcement of its split transfer, never a
// part: every announced answer stays with the server until it is fetched. Reported: the server's peak resident
// set during the attack, while the transfers are held, and two seconds after the connections closed.
void BM_TransferMemory(benchmark::State& state) {
    constexpr int kConnections = 30;
    constexpr int kListingsEach = 8;
    RaiseDescriptorLimit();
    TempFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < kConnections; ++i) names.push_back("listing-admin-" + std::to_string(i));
    if (folder.path.empty() || !PutAccounts(folder, names)) return state.SkipWithError("no database");
    CentralProcess server;
    if (!server.Start(folder, {"--log-level", "warning", "--seed-lines", std::to_string(state.range(0))}, 300s))
        return state.SkipWithError("qmesh-central did not start");
    const auto key = link::EnvelopeKey::Default();

    for (auto _ : state) {
        // Everyone logs in first: the attack alone is measured.
        std::vector<std::unique_ptr<RawPeer>> peers;
        std::vector<link::Bytes> tokens;
        for (const auto& name : names) {
            peers.push_back(std::make_unique<RawPeer>(server.Port()));
            auto token = LogIn(*peers.back(), name, 30s);
            if (!token) return state.SkipWithError("login failed");
            tokens.push_back(*token);
        }
        const double before = server.StatusMiB("VmRSS");
        server.ResetPeak();
        std::atomic<int> announced{0}, notAnnounced{0}, unanswered{0};
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (size_t i = 0; i < peers.size(); ++i) {
            clients.emplace_back([&, peer = peers[i].get(), token = tokens[i]] {
                for (int n = 0; n < kListingsEach; ++n) {
                    const link::ItemList request{link::TextItem(protocol::Info(protocol::Command::GetLines).name),
                                                 link::TextItem(""), token};
                    std::optional<link::Bytes> answer;
                    if (peer->SendRequest(request, key, n + 1)) answer = peer->ReadAnswer(key, 120s);
                    link::ItemList items;
                    if (!answer) {
                        ++unanswered;
                        return;
                    }
                    const bool split = link::ParseItems(*answer, items) && items.size() == 3 &&
                                       link::ItemText(items[0]) == protocol::kSplitTransferName;
                    ++(split ? announced : notAnnounced);
                }
            });
        }
        for (auto& client : clients) client.join();
        const double attackSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double held = server.StatusMiB("VmRSS");
        const double peak = server.StatusMiB("VmHWM");
        peers.clear();
        std::this_thread::sleep_for(2s);
        state.counters["rss_before_MiB"] = before;
        state.counters["peak_rss_MiB"] = peak;
        state.counters["rss_held_MiB"] = held;
        state.counters["rss_after_close_MiB"] = server.StatusMiB("VmRSS");
        state.counters["announced"] = announced.load();
        state.counters["not_announced"] = notAnnounced.load();
        state.counters["unanswered"] = unanswered.load();
        state.counters["attack_s"] = attackSeconds;
    }
    server.Stop();
}
BENCHMARK(BM_TransferMemory)
    ->Name("TransferMemory")
    ->Arg(300000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Connections that never log in, `perAddress` from each of `addresses` loopback addresses (127.0.0.2 on): each
// sends one byte of a packet that never completes about once a second, and is opened again soon after the server
// closes it. Runs on a thread of its own until Stop.
class Trickler {
public:
    Trickler(uint16_t port, int addresses, int perAddress) : m_port(port) {
        // The stream every connection sends a byte at a time: a header stating a body that never comes whole.
        m_stream = link::PackHeader(1000) + std::string(1000, 'x');
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < perAddress; ++i) {
                Slot slot;
                slot.source = "127.0.0." + std::to_string(a + 2);
                m_slots.push_back(slot);
            }
        m_thread = std::thread([this] { Run(); });
    }
    ~Trickler() {
        Stop();
        for (auto& slot : m_slots)
            if (slot.fd >= 0) ::close(slot.fd);
    }

    void Stop() {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
    }

    int Established() const { return m_established; }
    int Connects() const { return m_connects; }
    int ClosedByServer() const { return m_closedByServer; }
    /// Closed by the server within 200 ms of connecting: refused rather than timed out or displaced.
    int RefusedAtOnce() const { return m_refusedAtOnce; }
    /// After Stop: connections whose connect has not completed yet.
    int Connecting() const {
        return static_cast<int>(std::count_if(m_slots.begin(), m_slots.end(),
                                              [](const Slot& slot) { return slot.fd >= 0 && slot.connecting; }));
    }
    /// After Stop: the age of the oldest connection still open.
    double OldestSeconds() const {
        const auto now = Clock::now();
        double oldest = 0;
        for (const auto& slot : m_slots)
            if (slot.fd >= 0 && !slot.connecting)
                oldest = std::max(oldest, std::chrono::duration<double>(now - slot.openedAt).count());
        return oldest;
    }

private:
    struct Slot {
        std::string source;
        int fd = -1;
        bool connecting = false;
        size_t sent = 0;
        Clock::time_point openedAt, nextByte, retryAt;
    };

    void Connect(Slot& slot, Clock::time_point now) {
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        slot.connecting = true;
        slot.sent = 0;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, slot.source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(m_port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (slot.fd < 0 || ::bind(slot.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(slot.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS))
            return Drop(slot, now, false);
        ++m_connects;
    }

    void MarkEstablished(Slot& slot, Clock::time_point now) {
        slot.connecting = false;
        slot.openedAt = now;
        // Spread over the second, so the bytes do not all come at once.
        slot.nextByte = now + std::chrono::milliseconds(m_random++ * 7919 % 1000);
        ++m_established;
    }

    void Drop(Slot& slot, Clock::time_point now, bool byServer) {
        if (slot.fd >= 0) ::close(slot.fd);
        if (slot.fd >= 0 && !slot.connecting) --m_established;
        if (byServer) ++m_closedByServer;
        if (byServer && now - slot.openedAt < 200ms) ++m_refusedAtOnce;
        slot.fd = -1;
        slot.connecting = false;
        slot.retryAt = now + 50ms;  // a refused one must not turn into a busy loop
    }

    void Run() {
        std::vector<pollfd> waits;
        std::vector<Slot*> polled;
        while (!m_stopping) {
            auto now = Clock::now();
            waits.clear();
            polled.clear();
            for (auto& slot : m_slots) {
                if (slot.fd < 0 && now >= slot.retryAt) Connect(slot, now);
                if (slot.fd < 0) continue;
                waits.push_back({slot.fd, static_cast<short>(slot.connecting ? POLLOUT : POLLIN), 0});
                polled.push_back(&slot);
            }
            ::poll(waits.data(), waits.size(), 20);
            now = Clock::now();
            for (size_t i = 0; i < waits.size(); ++i) {
                Slot& slot = *polled[i];
                if (waits[i].revents == 0) continue;
                if (slot.connecting) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    error == 0 ? MarkEstablished(slot, now) : Drop(slot, now, false);
                    continue;
                }
                char buffer[256];
                const ssize_t n = ::recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Drop(slot, now, true);
            }
            for (auto& slot : m_slots) {
                if (slot.fd < 0 || slot.connecting || now < slot.nextByte) continue;
                slot.nextByte += 1s;
                const char byte = m_stream[slot.sent % m_stream.size()];
                const ssize_t n = ::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n == 1)
                    ++slot.sent;
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    Drop(slot, now, true);
            }
        }
    }

    const uint16_t m_port;
    link::Bytes m_stream;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_established{0}, m_connects{0}, m_closedByServer{0}, m_refusedAtOnce{0};
    unsigned m_random = 0;
    std::thread m_thread;
};

// A thousand connections from twenty addresses fill the server's connection table and never log in, while an
// operator connects and logs in again and again. Reported: the operator's share of successful logins and their
// worst and median time (connect to answer) within the window, and the strangers' connections still open at its
// end, with the age of the oldest.
void BM_TrickleBeforeLogin(benchmark::State& state) {
    constexpr int kAddresses = 20, kPerAddress = 50;
    constexpr auto kWindow = 15s;
    RaiseDescriptorLimit();
    TempFolder folder;
    if (folder.path.empty() || !PutAccounts(folder, {"operator"})) return state.SkipWithError("no database");
    CentralProcess server;
    if (!server.Start(folder, {"--log-level", "warning", "--login-deadline", "5", "--max-connections", "1000",
                               "--max-connections-per-address", std::to_string(kPerAddress)}))
        return state.SkipWithError("qmesh-central did not start");
    const int idleDescriptors = server.Descriptors();

    for (auto _ : state) {
        Trickler strangers(server.Port(), kAddresses, kPerAddress);
        for (auto until = Clock::now() + 10s;
             strangers.Established() < kAddresses * kPerAddress && Clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        const int filled = strangers.Established();
        std::vector<double> latencies;
        int succeeded = 0;
        for (const auto end = Clock::now() + kWindow; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
            const auto start = Clock::now();
            RawPeer operatorPeer(server.Port());
            const bool ok = LogIn(operatorPeer, "operator", 10s).has_value();
            latencies.push_back(Milliseconds(Clock::now() - start));
            succeeded += ok ? 1 : 0;
        }
        const int serverConnections = server.Descriptors() - idleDescriptors;
        strangers.Stop();
        std::sort(latencies.begin(), latencies.end());
        state.counters["strangers_at_start"] = filled;
        state.counters["operator_logins"] = static_cast<double>(latencies.size());
        state.counters["login_success_pct"] = latencies.empty() ? 0 : 100.0 * succeeded / latencies.size();
        state.counters["worst_login_ms"] = latencies.empty() ? 0 : latencies.back();
        state.counters["median_login_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
        state.counters["strangers_open_at_end"] = strangers.Established();
        state.counters["oldest_stranger_s"] = strangers.OldestSeconds();
        state.counters["stranger_connects"] = strangers.Connects();
        state.counters["closed_by_server"] = strangers.ClosedByServer();
        state.counters["refused_at_once"] = strangers.RefusedAtOnce();
        state.counters["strangers_connecting_at_end"] = strangers.Connecting();
        state.counters["server_connections_at_end"] = serverConnections;
    }
    server.Stop();
}
BENCHMARK(BM_TrickleBeforeLogin)->Name("TrickleBeforeLogin")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

uintmax_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Waits until the file has not grown for `quiet` (at most `limit`).
void WaitQuiet(const std::string& path, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    auto size = FileSize(path);
    auto changed = Clock::now();
    for (const auto end = Clock::now() + limit; Clock::now() < end && Clock::now() - changed < quiet;) {
        std::this_thread::sleep_for(50ms);
        if (const auto now = FileSize(path); now != size) {
            size = now;
            changed = Clock::now();
        }
    }
}

// One connection sends one-byte packets (not requests) as fast as the server takes them. Reported: what the server
// wrote to its log, in all and per 1,000 packets, the lines written and those it counted as suppressed (a last
// packet after the flood's second makes the server write the count).
void BM_LogFlood(benchmark::State& state) {
    const int packets = static_cast<int>(state.range(0));
    TempFolder folder;
    CentralProcess server;
    if (folder.path.empty() || !server.Start(folder, {})) return state.SkipWithError("qmesh-central did not start");
    const std::string log = folder.LogPath();

    for (auto _ : state) {
        const auto logBefore = FileSize(log);
        link::Bytes flood;
        const link::Bytes packet = link::PackHeader(1) + "x";
        for (int i = 0; i < packets; ++i) flood += packet;
        size_t sent = 0;
        {
            RawPeer peer(server.Port());
            while (peer.Connected() && sent < flood.size()) {
                const ssize_t n = ::send(peer.Fd(), flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            WaitQuiet(log, 1500ms, 60s);
        }
        std::this_thread::sleep_for(1100ms);  // the limiter's second is over
        {
            RawPeer last(server.Port());
            last.SendPacket("x");
            WaitQuiet(log, 1000ms, 10s);
        }
        const auto logBytes = FileSize(log) - logBefore;
        std::ifstream in(log);
        in.seekg(static_cast<std::streamoff>(logBefore));
        double written = 0, suppressed = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("unreadable request") != std::string::npos) ++written;
            const auto about = line.find(" more lines about ");
            if (about == std::string::npos) continue;
            const auto number = line.rfind(' ', about - 1);
            suppressed += std::stod(line.substr(number + 1, about - number - 1));
        }
        const double packetsSent = static_cast<double>(sent / packet.size());
        state.counters["packets_sent"] = packetsSent;
        state.counters["log_bytes"] = static_cast<double>(logBytes);
        state.counters["log_bytes_per_1000_packets"] = packetsSent > 0 ? logBytes * 1000.0 / packetsSent : 0;
        state.counters["lines_written"] = written;
        state.counters["lines_suppressed"] = suppressed;
        state.counters["packets_accounted_for"] = written + suppressed;  // the flood's and the last one
    }
    server.Stop();
}
BENCHMARK(BM_LogFlood)->Name("LogFlood")->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Operator logins or reads: their times and successes.
struct LoginFigures {
    std::vector<double> milliseconds;
    int succeeded = 0;

    void Report(benchmark::State& state, const std::string& prefix) {
        std::sort(milliseconds.begin(), milliseconds.end());
        const double count = static_cast<double>(milliseconds.size());
        state.counters[prefix + "s"] = count;
        state.counters[prefix + "_success_pct"] = count > 0 ? 100.0 * succeeded / count : 0;
        state.counters[prefix + "_median_ms"] = count > 0 ? milliseconds[milliseconds.size() / 2] : 0;
        state.counters[prefix + "_p90_ms"] = count > 0 ? milliseconds[milliseconds.size() * 9 / 10] : 0;
        state.counters[prefix + "_worst_ms"] = count > 0 ? milliseconds.back() : 0;
    }
};

// 100 addresses (127.0.0.10 to .109), each churning connections that send 10 logins under made-up names and read
// the answers, while an operator logs in from 127.0.0.1 every 200 ms for 15 s. Argument: the server's
// --address-login-limit (0: every wrong login is hashed; 30: the default budget, after which an address's logins
// are refused unchecked). Reported: the operator's login times, and what the churn got through.
void BM_LoginUnderWrongLoginChurn(benchmark::State& state) {
    constexpr int kAddresses = 100, kLoginsPerConnection = 10;
    RaiseDescriptorLimit();
    TempFolder folder;
    if (folder.path.empty() || !PutAccounts(folder, {"operator"})) return state.SkipWithError("no database");
    CentralProcess server;
    if (!server.Start(folder, {"--log-level", "warning", "--address-login-limit", std::to_string(state.range(0))}))
        return state.SkipWithError("qmesh-central did not start");
    const auto key = link::EnvelopeKey::Default();

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> wrongAnswers{0}, refusedUnchecked{0}, connections{0};
        std::vector<std::thread> churn;
        for (int a = 0; a < kAddresses; ++a) {
            churn.emplace_back([&, a] {
                const std::string address = "127.0.0." + std::to_string(10 + a);
                for (long round = 0; !stop; ++round) {
                    RawPeer peer(server.Port(), address);
                    if (!peer.Connected()) continue;
                    ++connections;
                    for (int i = 0; i < kLoginsPerConnection && !stop; ++i) {
                        const std::string name =
                            "guess" + std::to_string(a) + "-" + std::to_string(round) + "-" + std::to_string(i);
                        if (!peer.SendRequest({link::TextItem(protocol::Info(protocol::Command::Login).name),
                                               link::TextItem(name), link::TextItem("wrong"),
                                               link::TextItem(kClientVersion), link::TextItem(""), link::IntItem(1)},
                                              key, i + 1))
                            break;
                        const auto answer = peer.ReadAnswer(key, 5s);
                        link::ItemList items;
                        if (!answer || !link::ParseItems(*answer, items) || items.empty()) break;
                        const int result = link::ItemInt(items[0]);
                        if (result == protocol::kLoginTooFrequent)
                            ++refusedUnchecked;
                        else
                            ++wrongAnswers;
                    }
                }
            });
        }
        std::this_thread::sleep_for(2s);  // the churn is under way
        LoginFigures logins;
        for (const auto end = Clock::now() + 15s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
            const auto start = Clock::now();
            RawPeer operatorPeer(server.Port(), "127.0.0.1");
            logins.succeeded += LogIn(operatorPeer, "operator", 10s).has_value() ? 1 : 0;
            logins.milliseconds.push_back(Milliseconds(Clock::now() - start));
        }
        stop = true;
        for (auto& thread : churn) thread.join();
        logins.Report(state, "operator_login");
        state.counters["churn_connections"] = static_cast<double>(connections);
        state.counters["churn_wrong_logins_checked"] = static_cast<double>(wrongAnswers);
        state.counters["churn_refused_unchecked"] = static_cast<double>(refusedUnchecked);
    }
    server.Stop();
}
BENCHMARK(BM_LoginUnderWrongLoginChurn)
    ->Name("LoginUnderWrongLoginChurn")
    ->Arg(0)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

link::ItemList AddLineRequest(const std::string& user, const link::Bytes& token) {
    protocol::AddLineRequest line;
    line.nodeName = "node1";
    line.user = user;
    line.password = "pw";
    line.days = 10;
    line.project = "原神";
    line.address = "198.18.0.1/1080";
    line.upLimit = line.downLimit = line.connectionLimit = "-1";
    link::ItemList items = protocol::EncodeRequest(line);
    items.push_back(token);
    return items;
}

// Another process (as sqlite3 with BEGIN IMMEDIATE) holds the database's write lock for 20 s while 4 logged-in
// writers send line creations one after another; every 250 ms an operator logs in on a new connection and reads
// its balance. Reported: login and read times, the writers' answers (failed after the busy time of 5 s) and the
// writers' connections the server closed.
void BM_LoginAndReadUnderOutsideLock(benchmark::State& state) {
    constexpr int kWriters = 4;
    constexpr auto kLock = 20s;
    TempFolder folder;
    if (folder.path.empty() || !PutAccounts(folder, {"operator", "writer0", "writer1", "writer2", "writer3"}))
        return state.SkipWithError("no database");
    CentralProcess server;
    if (!server.Start(folder, {"--log-level", "warning"})) return state.SkipWithError("qmesh-central did not start");
    const auto key = link::EnvelopeKey::Default();

    for (auto _ : state) {
        std::vector<std::unique_ptr<RawPeer>> writers;
        std::vector<link::Bytes> tokens;
        for (int i = 0; i < kWriters; ++i) {
            writers.push_back(std::make_unique<RawPeer>(server.Port()));
            auto token = LogIn(*writers.back(), "writer" + std::to_string(i), 10s);
            if (!token) return state.SkipWithError("a writer could not log in");
            tokens.push_back(*token);
        }
        sqlite3* outside = nullptr;
        if (sqlite3_open((folder.path + "/central.db").c_str(), &outside) != SQLITE_OK ||
            sqlite3_busy_timeout(outside, 5000) != SQLITE_OK ||  // the writers' last-login records may be going in
            sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return state.SkipWithError("no outside lock");
        const auto lockEnd = Clock::now() + kLock;
        std::atomic<bool> stop{false};
        std::atomic<long> writeAnswers{0}, writersClosed{0};
        std::vector<std::thread> writing;
        for (int i = 0; i < kWriters; ++i) {
            writing.emplace_back([&, i] {
                for (int n = 0; !stop; ++n) {
                    const std::string user = "w" + std::to_string(i) + "-" + std::to_string(n);
                    if (!writers[i]->SendRequest(AddLineRequest(user, tokens[i]), key, n + 1) ||
                        !writers[i]->ReadAnswer(key, 30s)) {
                        ++writersClosed;
                        return;
                    }
                    ++writeAnswers;
                }
            });
        }
        std::this_thread::sleep_for(500ms);  // the writers wait for the lock
        LoginFigures logins, reads;
        while (Clock::now() + 1s < lockEnd) {
            const auto start = Clock::now();
            RawPeer operatorPeer(server.Port());
            const auto token = LogIn(operatorPeer, "operator", 10s);
            logins.succeeded += token ? 1 : 0;
            logins.milliseconds.push_back(Milliseconds(Clock::now() - start));
            if (token) {
                const auto readStart = Clock::now();
                const bool read =
                    operatorPeer.SendRequest(
                        {link::TextItem(protocol::Info(protocol::Command::GetBalance).name), link::Bytes(), *token},
                        key, 2) &&
                    operatorPeer.ReadAnswer(key, 10s).has_value();
                reads.succeeded += read ? 1 : 0;
                reads.milliseconds.push_back(Milliseconds(Clock::now() - readStart));
            }
            std::this_thread::sleep_for(250ms);
        }
        std::this_thread::sleep_until(lockEnd);
        sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(outside);
        stop = true;
        for (auto& thread : writing) thread.join();
        logins.Report(state, "operator_login");
        reads.Report(state, "operator_read");
        state.counters["writer_answers"] = static_cast<double>(writeAnswers);
        state.counters["writer_connections_closed"] = static_cast<double>(writersClosed);
    }
    server.Stop();
}
BENCHMARK(BM_LoginAndReadUnderOutsideLock)
    ->Name("LoginAndReadUnderOutsideLock")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
