#pragma once
// qmesh-central: the reference central server. Listens for PACK connections, opens each request's envelope,
// checks the login token and the permission list, dispatches the command to its handler and answers, splitting
// large answers into parts. Fault switches make it misbehave on purpose for tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "central/bulk_lane.h"
#include "central/faults.h"
#include "central/handlers.h"
#include "central/listing_cache.h"
#include "central/log_limiter.h"
#include "central/login_queue.h"
#include "central/pickup.h"
#include "central/sessions.h"
#include "central/split_transfer.h"
#include "central/store.h"
#include "link/envelope.h"
#include "link/pack_server.h"

namespace qmesh::central {

/// The largest request the server takes: a packet body and the envelope inflated from it. A request is small (a
/// login, a line, a server record, a list of some thousand entries); answers may be larger.
inline constexpr size_t kMaxRequestBytes = 4u << 20;
/// The largest packet body before a connection has logged in: a login request is well below 1 KiB.
inline constexpr uint32_t kMaxRequestBytesBeforeLogin = 64u << 10;
/// Items of a request: the most arguments of any command, its name and the token, with room to spare.
inline constexpr size_t kMaxRequestItems = 32;

struct CentralOptions {
    std::string dbPath;  // empty: a private in-memory database
    link::EnvelopeKey key = link::EnvelopeKey::Default();
    /// Answers longer than this go out through the split transfer, in parts of `splitPartBytes`.
    size_t splitThreshold = 3u << 20;
    size_t splitPartBytes = 1u << 20;
    /// Bytes that answers waiting to be fetched in parts may hold, in total; an account may hold a quarter of it.
    /// The oldest transfers go first.
    size_t transferMemory = 256u << 20;
    /// Wrong logins per account and source address within the window before that pair has to back off
    /// (0: no limit).
    int loginLimit = 10;
    /// Wrong logins from one address within the window, whatever the names, before that address's logins are
    /// refused without a check (names that logged in rightly from it before excepted; 0: no limit).
    int addressLoginLimit = 30;
    /// Threads that check passwords, serving the addresses in turn; logins an address may have waiting.
    size_t loginThreads = 2;
    size_t loginsPerAddress = 8;
    std::chrono::seconds loginWindow{60};
    /// A token not used for this long lapses.
    std::chrono::seconds sessionIdleLimit{24 * 3600};
    /// Test each line server's management address with a TCP connect before work on it.
    bool probeLineServers = false;
    std::chrono::milliseconds probeTimeout{2000};
    /// The server clock as an OLE date; the machine's local time when not set.
    std::function<double()> clock;

    /// Connections and what they may cost.
    size_t handlerThreads = 4;
    /// Threads for the long requests (line listing, statement, resynchronisation), at a lower priority.
    size_t bulkThreads = 2;
    /// Logged-in connections at once; connections logging in may take a tenth more (see link::PackServer::Limits).
    size_t maxConnections = 1000;
    /// Connections from one address that have not logged in.
    size_t maxConnectionsPerAddress = 50;
    /// Connections of one account; past it the account's oldest goes.
    size_t maxConnectionsPerAccount = 32;
    /// Bytes that unfinished packets may hold in total, and how long a packet may take from its first byte.
    size_t receiveMemory = 256u << 20;
    std::chrono::milliseconds packetDeadline{30'000};
    /// Threads for the writing requests, so that reads and logins never wait behind them; a write waits at most
    /// `busyTimeout` from its arrival for the write lock (of this server or another process) and fails after.
    size_t writeThreads = 4;
    std::chrono::milliseconds busyTimeout{5'000};
    std::chrono::milliseconds idleBeforeLogin{30'000};
    /// A connection that has not logged in this long after it was accepted is closed, whatever it sends. When
    /// the connection table is full, a newcomer displaces the oldest connection that has not logged in.
    std::chrono::milliseconds loginDeadline{10'000};
    std::chrono::milliseconds idleAfterLogin{30 * 60'000};
    std::chrono::milliseconds sendTimeout{20'000};
    /// Kernel send buffer per connection (0: the system's own sizing); tests make it small.
    int sendBufferBytes = 0;
};

class CentralServer {
public:
    explicit CentralServer(CentralOptions options);
    ~CentralServer();
    CentralServer(const CentralServer&) = delete;
    CentralServer& operator=(const CentralServer&) = delete;

    /// Opens the database (once); Start does it when it was not done before.
    [[nodiscard]] bool Open(std::string* error);
    /// Opens the database if needed and listens on host:port (port 0 picks a free one).
    [[nodiscard]] bool Start(const std::string& host, uint16_t port, std::string* error);
    uint16_t Port() const;
    /// Closes every connection and stops listening.
    void Stop();

    /// The data; hold Store::Lock() while using it when the server runs.
    Store& GetStore() { return m_store; }
    /// The fault switches.
    Faults& GetFaults() { return m_faults; }
    double Now() const;

    /// Pushes a notice (the envelope of the GBK text) to the connections of an account's sessions, or to every
    /// connection when `account` is empty. Returns how many connections it reached.
    int PushNotice(std::string_view utf8Text, const std::string& account = "");
    /// Picks a code up as the self-service client would (see PickUpCode) and, when that worked, tells the code's
    /// creator with the notice "用户绑定线路变更".
    PickupOutcome PickUp(const std::string& code, const std::string& pickedUpBy);
    /// Closes every client connection (the server keeps listening).
    void DisconnectAll();
    /// Lapses the tokens of an account, or every token when `account` is empty.
    void LapseSessions(const std::string& account = "");
    /// Connections that have sent something and are still open.
    size_t ConnectionCount() const;
    /// Requests that could not be read (bad envelope, list, item count or command) since the start.
    uint64_t RejectedCount() const { return m_rejected; }
    /// Connections refused at the connection caps since the start.
    uint64_t RefusedCount() const;

private:
    void OnReceive(link::PackServer::ConnectionId connection, link::Bytes body);
    void OnClose(link::PackServer::ConnectionId connection);
    link::Bytes Dispatch(link::PackServer::ConnectionId connection, int32_t id, SteadyTime received,
                         const link::ItemList& request, bool* send, std::string* owner);
    /// Queues the password check behind the other logins of the address; the answer follows from there (so it
    /// gives none here).
    std::optional<protocol::LoginAnswer> HandleLogin(link::PackServer::ConnectionId connection, int32_t id,
                                                     const protocol::LoginRequest& request, bool* send);
    /// The login's checks, its session and the notice to the sessions it displaces; nullopt: no answer (the
    /// database could not be read).
    std::optional<protocol::LoginAnswer> CheckLoginAndOpen(link::PackServer::ConnectionId connection,
                                                           const std::string& account, const std::string& password,
                                                           const std::string& version, const std::string& machine,
                                                           const std::string& address);
    /// Writes the account's last login when the writer is free within the busy time (nobody waits for it).
    void NoteLoginLater(const std::string& account, const std::string& machine, double at);
    /// A write that stored nothing because the database stayed locked: its failure answer, or a closed
    /// connection when it has none.
    link::Bytes NothingStored(link::PackServer::ConnectionId connection, protocol::Command command,
                              const std::string& account, const std::string& why, bool* send);
    link::Bytes HandleSplitPart(link::PackServer::ConnectionId connection, const link::ItemList& request);
    void SendAnswer(link::PackServer::ConnectionId connection, int32_t id, const link::Bytes& payload);
    void Reject(link::PackServer::ConnectionId connection, const std::string& why);
    /// A log line about what a connection sent, limited per source address.
    void LogAbout(link::PackServer::ConnectionId connection, LogLevel level, const std::string& message);
    void Respond(link::PackServer::ConnectionId connection, int32_t id, SteadyTime received,
                 const link::ItemList& request);
    link::Bytes RunHandler(link::PackServer::ConnectionId connection, const Route& route, Store& store,
                           const Caller& caller, const link::ItemList& request, bool* send);
    bool ReachLineServer(const formats::ServerRecord& record);

    CentralOptions m_options;
    Store m_store;
    bool m_open = false;
    Sessions m_sessions;
    LoginLimiter m_limiter;
    ListingCache m_listings;
    SplitTransfers m_transfers;
    Faults m_faults;
    LogLimiter m_connectionLog;
    link::Bytes m_loginLostAnswer;
    link::Bytes m_noRightAnswer;
    mutable std::mutex m_connectionsMutex;
    std::set<link::PackServer::ConnectionId> m_connections;
    std::atomic<uint64_t> m_rejected{0};
    std::unique_ptr<BulkLane> m_bulk;
    std::unique_ptr<BulkLane> m_writes;
    std::unique_ptr<LoginQueue> m_logins;
    std::unique_ptr<BulkLane> m_delayed;         // requests whose handling a fault switch delays
    std::unique_ptr<link::PackServer> m_server;  // last: its threads stop before the rest goes
};

}  // namespace qmesh::central
