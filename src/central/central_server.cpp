#include "central/central_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "central/accounts.h"
#include "central/failure_answers.h"
#include "central/field_limits.h"
#include "central/log.h"
#include "link/frames.h"
#include "protocol/catalogue.h"
#include "protocol/wire_words.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

using link::Bytes;
using link::ItemList;

constexpr size_t kMaxTransfersPerConnection = 8;
constexpr int kBulkNiceness = 10;
constexpr std::chrono::seconds kTransferIdleLimit{300};
// Room for the sync envelope and the envelope's frames around a payload in one packet.
constexpr size_t kPacketOverhead = 4096;

struct Outcome {
    Bytes payload;
    bool send = true;
    bool close = false;
};

// A TCP connect to host:port that gives up after `timeout`.
bool CanConnect(const std::string& hostPort, std::chrono::milliseconds timeout) {
    auto parts = support::SplitText(hostPort, ":");
    if (parts.size() != 2) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const int port = std::atoi(std::string(parts[1]).c_str());
    if (port < 1 || port > 65535 || inet_pton(AF_INET, std::string(parts[0]).c_str(), &address.sin_addr) != 1)
        return false;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

// The length word of bytes that start with `magic`: a compression frame's stated length (offset 4) or an item
// list's count (offset 8, after the CRC). 0 for anything else.
uint64_t StatedLength(std::string_view bytes, uint32_t magic) {
    const size_t at = magic == link::kItemListMagic ? 8 : 4;
    if (bytes.size() < at + 4) return 0;
    auto word = [&](size_t offset) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
        return value;
    };
    if (word(0) != magic) return 0;
    const int32_t stated = static_cast<int32_t>(word(at));
    return stated < 0 ? 0 : static_cast<uint64_t>(stated);
}

// The writer connection waits for another process's lock only until `deadline`, and as usual again afterwards.
class BusyTimeFor {
public:
    BusyTimeFor(Store& store, SteadyTime deadline, std::chrono::milliseconds usual) : m_store(store), m_usual(usual) {
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), SteadyTime::duration::zero());
        m_store.SetBusyTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
    ~BusyTimeFor() { m_store.SetBusyTimeout(m_usual); }
    BusyTimeFor(const BusyTimeFor&) = delete;
    BusyTimeFor& operator=(const BusyTimeFor&) = delete;

private:
    Store& m_store;
    std::chrono::milliseconds m_usual;
};

std::string ConnectionName(link::PackServer::ConnectionId connection) {
    return "connection " + std::to_string(connection);
}

// A request line's subject: the connection and its source address.
std::string Who(const link::PackServer* server, link::PackServer::ConnectionId connection) {
    const std::string address = server ? server->PeerAddress(connection) : std::string();
    return ConnectionName(connection) + " from " + (address.empty() ? "an unknown address" : address);
}

// What a request was answered: the result code where the answer starts with one (a bare code or an item list
// whose first item is one), else its size.
std::string AnswerOutcome(const Bytes& answer) {
    if (answer.size() == 4) return "answered, result " + std::to_string(link::ItemInt(answer));
    ItemList items;
    if (answer.size() > 4 && StatedLength(answer, link::kItemListMagic) > 0 && link::ParseItems(answer, items, 64) &&
        items[0].size() == 4)
        return "answered, result " + std::to_string(link::ItemInt(items[0])) + " (" + std::to_string(answer.size()) +
               " bytes)";
    return "answered, " + std::to_string(answer.size()) + " bytes";
}

}  // namespace

CentralServer::CentralServer(CentralOptions options)
    : m_options(std::move(options)),
      m_sessions(m_options.sessionIdleLimit),
      m_limiter(m_options.loginLimit, m_options.loginWindow, m_options.addressLoginLimit),
      m_transfers({std::clamp<size_t>(m_options.splitPartBytes, 1, link::kMaxPackBody - kPacketOverhead),
                   kMaxTransfersPerConnection, kTransferIdleLimit, m_options.transferMemory,
                   m_options.transferMemory / 4}),
      m_loginLostAnswer(support::Utf8ToGbk(protocol::kLoginLostAnswer)),
      m_noRightAnswer(support::Utf8ToGbk(protocol::kNoRightAnswer)) {
    m_options.splitThreshold = std::min<size_t>(m_options.splitThreshold, link::kMaxPackBody - kPacketOverhead);
}

CentralServer::~CentralServer() { Stop(); }

bool CentralServer::Open(std::string* error) {
    if (m_open) return true;
    auto lock = m_store.Lock();
    m_open = m_store.Open(m_options.dbPath, error);
    return m_open;
}

bool CentralServer::Start(const std::string& host, uint16_t port, std::string* error) {
    if (!Open(error)) return false;
    link::PackServer::Limits limits;
    limits.handlerThreads = std::max<size_t>(1, m_options.handlerThreads);
    limits.maxConnections = m_options.maxConnections;
    limits.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress;
    limits.maxConnectionsPerOwner = m_options.maxConnectionsPerAccount;
    limits.loginHeadroom = std::max<size_t>(16, m_options.maxConnections / 10);
    limits.receiveMemory = m_options.receiveMemory;
    limits.packetDeadline = m_options.packetDeadline;
    limits.onLimit = [this](const std::string& address, std::string_view event) {
        m_connectionLog.Write(LogLevel::Warning, address, "connection from " + address + " " + std::string(event));
    };
    limits.maxBodyUntrusted = kMaxRequestBytesBeforeLogin;
    limits.idleUntrusted = m_options.idleBeforeLogin;
    limits.untrustedDeadline = m_options.loginDeadline;
    limits.displaceUntrusted = true;
    limits.idleTrusted = m_options.idleAfterLogin;
    limits.sendTimeout = m_options.sendTimeout;
    limits.sendBufferBytes = m_options.sendBufferBytes;
    // Room for a split transfer's announcement, a part and a few notices; a client that lets more pile up does
    // not read and is dropped.
    limits.maxQueuedBytes = 3 * link::kMaxPackBody;
    m_bulk = std::make_unique<BulkLane>(std::max<size_t>(1, m_options.bulkThreads), kBulkNiceness);
    m_writes = std::make_unique<BulkLane>(std::max<size_t>(1, m_options.writeThreads), 0);
    m_logins = std::make_unique<LoginQueue>(m_options.loginThreads, m_options.loginsPerAddress);
    m_delayed = std::make_unique<BulkLane>(2, 0);
    m_server = std::make_unique<link::PackServer>(
        [this](link::PackServer::ConnectionId connection, Bytes body) { OnReceive(connection, std::move(body)); },
        [this](link::PackServer::ConnectionId connection) { OnClose(connection); },
        static_cast<uint32_t>(std::min<size_t>(kMaxRequestBytes, link::kMaxPackBody)), limits);
    if (!m_server->Listen(host, port, error)) {
        m_server.reset();
        return false;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    LogInfo("listening on " + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(m_server->Port()));
    return true;
}

uint16_t CentralServer::Port() const { return m_server ? m_server->Port() : 0; }

void CentralServer::Stop() {
    if (!m_server) return;
    m_store.InterruptReads();  // a long listing in progress ends now instead of holding the stop up
    m_delayed.reset();         // requests held back by the fault switch are handled before the connections go
    m_server->Stop();          // waits for the bulk requests in progress too
    m_server.reset();
    m_bulk.reset();
    m_logins.reset();
    m_writes.reset();  // after the logins: a login may hand its last-login record on to it
    std::lock_guard lock(m_connectionsMutex);
    m_connections.clear();
}

double CentralServer::Now() const { return m_options.clock ? m_options.clock() : support::OleNow(); }

int CentralServer::PushNotice(std::string_view utf8Text, const std::string& account) {
    if (!m_server) return 0;
    std::vector<link::PackServer::ConnectionId> targets;
    if (account.empty()) {
        std::lock_guard lock(m_connectionsMutex);
        targets.assign(m_connections.begin(), m_connections.end());
    } else {
        targets = m_sessions.ConnectionsOf(account);
    }
    const Bytes body = link::SealEnvelope(support::Utf8ToGbk(utf8Text), m_options.key);
    int reached = 0;
    for (auto connection : targets) reached += m_server->Send(connection, body) ? 1 : 0;
    LogInfo("notice \"" + std::string(utf8Text) + "\" pushed to " + std::to_string(reached) + " connections");
    return reached;
}

PickupOutcome CentralServer::PickUp(const std::string& code, const std::string& pickedUpBy) {
    PickupOutcome outcome;
    std::string creator;
    {
        auto lock = m_store.Lock();
        outcome = PickUpCode(m_store, code, pickedUpBy, Now());
        if (auto found = m_store.FindCode(code)) creator = found->creator;
    }
    LogInfo("pickup by " + LogValue(pickedUpBy) + ": " + DescribePickup(outcome));
    if (outcome.result == PickupOutcome::Result::PickedUp && !creator.empty())
        PushNotice(protocol::NoticeTextOf(protocol::NoticeKind::BoundLinesChanged), creator);
    return outcome;
}

void CentralServer::DisconnectAll() {
    if (!m_server) return;
    std::vector<link::PackServer::ConnectionId> targets;
    {
        std::lock_guard lock(m_connectionsMutex);
        targets.assign(m_connections.begin(), m_connections.end());
    }
    for (auto connection : targets) m_server->Disconnect(connection);
}

void CentralServer::LapseSessions(const std::string& account) { m_sessions.Lapse(account); }

uint64_t CentralServer::RefusedCount() const { return m_server ? m_server->RefusedCount() : 0; }

size_t CentralServer::ConnectionCount() const {
    std::lock_guard lock(m_connectionsMutex);
    return m_connections.size();
}

void CentralServer::OnClose(link::PackServer::ConnectionId connection) {
    {
        std::lock_guard lock(m_connectionsMutex);
        m_connections.erase(connection);
    }
    m_transfers.Drop(connection);
    LogDebug(ConnectionName(connection) + " closed");
}

void CentralServer::Reject(link::PackServer::ConnectionId connection, const std::string& why) {
    ++m_rejected;
    LogAbout(connection, LogLevel::Warning, Who(m_server.get(), connection) + ": unreadable request (" + why + ")");
}

void CentralServer::LogAbout(link::PackServer::ConnectionId connection, LogLevel level, const std::string& message) {
    const std::string address = m_server ? m_server->PeerAddress(connection) : std::string();
    m_connectionLog.Write(level, address.empty() ? ConnectionName(connection) : address, message);
}

void CentralServer::OnReceive(link::PackServer::ConnectionId connection, Bytes body) {
    const SteadyTime received = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_connectionsMutex);
        m_connections.insert(connection);
    }
    ItemList sync;
    if (!link::ParseItems(body, sync, 3) || sync.size() != 3 || link::ItemText(sync[0]) != protocol::kSyncTag) {
        Reject(connection, "not a sync envelope; dropped");
        return;
    }
    body.clear();
    body.shrink_to_fit();
    const int32_t id = link::ItemInt(sync[1]);
    ItemList request;
    Bytes payload;
    try {
        // The request limit holds before anything is inflated or reserved: a frame that states more, or an item
        // table longer than any command's, is an attack rather than a damaged request and costs the connection.
        // Before the login the limit is that of a login.
        const uint64_t stated = StatedLength(sync[2], link::kCompressMagic);
        const bool trusted = m_server->IsTrusted(connection);
        const size_t limit = trusted ? kMaxRequestBytes : kMaxRequestBytesBeforeLogin;
        if (stated > kMaxRequestBytes) {
            Reject(connection, "compression frame states more than the request limit; connection closed");
            m_server->Disconnect(connection);
            return;
        }
        if (stated > limit) {
            // Too large for a stranger, fine for an operator whose token is from an earlier connection: "log in
            // first" makes the console log in again on this connection and repeat the request.
            Reject(connection, "request larger than a login before the login");
            SendAnswer(connection, id, m_loginLostAnswer);
            return;
        }
        if (!link::TryOpenEnvelope(sync[2], m_options.key, &payload, limit) || payload.empty()) {
            Reject(connection, "envelope does not open");
            SendAnswer(connection, id, {});
            return;
        }
        if (StatedLength(payload, link::kItemListMagic) > kMaxRequestItems) {
            Reject(connection, "item list of more items than any request; connection closed");
            m_server->Disconnect(connection);
            return;
        }
        if (!link::ParseItems(payload, request, kMaxRequestItems)) {
            Reject(connection, "item list does not open");
            SendAnswer(connection, id, {});
            return;
        }
    } catch (const std::bad_alloc&) {
        LogError(ConnectionName(connection) + ": out of memory reading a request; connection closed");
        m_server->Disconnect(connection);
        return;
    }
    const auto command = protocol::FindCommand(link::ItemText(request[0]));
    if (const auto delay =
            command ? m_faults.TakeHandlingDelay(protocol::Info(*command).name) : std::chrono::milliseconds(0);
        delay.count() > 0 && m_delayed) {
        // Not held: the connection goes on while this request waits, as a server busy with a slow change would.
        auto shared = std::make_shared<ItemList>(std::move(request));
        m_delayed->Post([this, connection, id, shared, delay] {
            std::this_thread::sleep_for(delay);
            try {
                // Its busy time starts when its handling does.
                Respond(connection, id, std::chrono::steady_clock::now(), *shared);
            } catch (...) {
                m_server->Disconnect(connection);
            }
        });
        return;
    }
    // Long reads go to the bulk lane, writes to their own: neither holds a handler thread up, so the reads and
    // logins of everyone else never wait behind a write waiting for the database's lock.
    BulkLane* lane = nullptr;
    if (command && RouteOf(*command).bulk) lane = m_bulk.get();
    if (command && *command != protocol::Command::Login && !RouteOf(*command).ReadsOnly()) lane = m_writes.get();
    if (lane) {
        // The connection waits for this answer before its next request, as it would here.
        auto done = std::make_shared<std::function<void()>>(m_server->Hold());
        try {
            auto shared = std::make_shared<ItemList>(std::move(request));
            lane->Post([this, connection, id, received, shared, done] {
                try {
                    Respond(connection, id, received, *shared);
                } catch (...) {
                    m_server->Disconnect(connection);
                }
                (*done)();
            });
        } catch (...) {
            (*done)();  // never leave the connection held
            throw;
        }
        return;
    }
    Respond(connection, id, received, request);
}

void CentralServer::Respond(link::PackServer::ConnectionId connection, int32_t id, SteadyTime received,
                            const ItemList& request) {
    Outcome outcome;
    std::string owner;  // the account whose request this is, once the token was checked
    try {
        bool send = true;
        outcome.payload = Dispatch(connection, id, received, request, &send, &owner);
        outcome.send = send;
    } catch (const std::bad_alloc&) {
        // Out of memory costs this connection, never the process.
        LogError(ConnectionName(connection) + ": out of memory in a request; connection closed");
        m_server->Disconnect(connection);
        return;
    } catch (const std::exception& failure) {
        // Nothing a client sends may bring the server down; the request fails alone.
        LogError(ConnectionName(connection) + ": request failed: " + LogValue(failure.what(), 200));
        outcome.payload.clear();
    } catch (...) {
        LogError(ConnectionName(connection) + ": request failed");
        outcome.payload.clear();
    }
    if (!outcome.send) return;
    if (outcome.payload.size() > m_options.splitThreshold) {
        // The requester's account owns the transfer; only its token can fetch the parts.
        const size_t size = outcome.payload.size();
        outcome.payload = m_transfers.Start(connection, owner, outcome.payload, std::chrono::steady_clock::now());
        if (outcome.payload.empty())
            LogWarning(ConnectionName(connection) + ": answer of " + std::to_string(size) +
                       " bytes is more than the transfer memory allows; not sent");
        else
            LogDebug(ConnectionName(connection) + ": answer of " + std::to_string(size) + " bytes split");
    }
    if (auto delay = m_faults.AnswerDelay(); delay.count() > 0) std::this_thread::sleep_for(delay);
    SendAnswer(connection, id, outcome.payload);
}

void CentralServer::SendAnswer(link::PackServer::ConnectionId connection, int32_t id, const Bytes& payload) {
    // Large answers are mostly parts of a compressed listing, whose ciphertext does not shrink at all: storing
    // it saves a futile deflating pass over megabytes (any inflater reads stored blocks).
    constexpr size_t kStoreAbove = 64u << 10;
    const int level = payload.size() > kStoreAbove ? link::kStoredLevel : link::kDefaultCompressLevel;
    const Bytes body = link::SerializeItems(
        {link::TextItem(protocol::kSyncTag), link::IntItem(id), link::SealEnvelope(payload, m_options.key, level)});
    if (!m_server->Send(connection, body)) LogDebug(ConnectionName(connection) + ": answer not sent (gone)");
}

Bytes CentralServer::Dispatch(link::PackServer::ConnectionId connection, int32_t id, SteadyTime received,
                              const ItemList& request, bool* send, std::string* owner) {
    const std::string name = link::ItemText(request[0]);
    auto apply = [&](Faults::Decision decision) {
        const Faults::Action action = decision.action;
        if (action == Faults::Action::Close) {
            LogInfo(ConnectionName(connection) + ": closed by the fault switch");
            m_server->Disconnect(connection);
            *send = false;
        } else if (action == Faults::Action::Drop) {
            LogInfo(ConnectionName(connection) + ": answer dropped by the fault switch");
            *send = false;
        }
        return action;
    };

    if (name == protocol::kSplitTransferName) {
        if (request.size() != 4) {
            Reject(connection, "part request of " + std::to_string(request.size()) + " items");
            return {};
        }
        if (apply(m_faults.NextAction(true)) == Faults::Action::Close) return {};
        return HandleSplitPart(connection, request);
    }

    const auto command = protocol::FindCommand(name);
    if (!command) {
        Reject(connection, "unknown command");
        return {};
    }
    const Route& route = RouteOf(*command);
    const size_t withoutToken = static_cast<size_t>(protocol::RequestArguments(*command)) + 1;
    if (*command == protocol::Command::Login) {
        // The console clears its token before a login; a stray one is ignored.
        if (request.size() != withoutToken && request.size() != withoutToken + 1) {
            Reject(connection, LogValue(name) + " with " + std::to_string(request.size()) + " items");
            return {};
        }
        if (apply(m_faults.NextAction(false, name)) == Faults::Action::Close) return {};
        // Through its route like every command; the password check, which waits its turn behind the other logins
        // of its address, and the session work, which are the server's, behind the context. The answer follows
        // from the check's thread.
        const Caller nobody;
        HandlerContext context{
            m_store,
            nobody,
            Now(),
            {},
            {},
            &m_limiter,
            m_server->PeerAddress(connection),
            nullptr,
            [&](const protocol::LoginRequest& login) { return HandleLogin(connection, id, login, send); }};
        return route.handler(context, ItemList(request.begin() + 1, request.end()));
    }
    if (request.size() != withoutToken && request.size() != withoutToken + 1) {
        Reject(connection, LogValue(name) + " with " + std::to_string(request.size()) + " items");
        return {};
    }
    if (request.size() == withoutToken) {
        LogAbout(connection, LogLevel::Info,
                 Who(m_server.get(), connection) + ": " + LogValue(name) + " without a login: answered 登陆失效");
        return m_loginLostAnswer;
    }
    const Faults::Decision fault = m_faults.NextAction(true, name);
    apply(fault);
    switch (fault.action) {
        case Faults::Action::Close:
            return {};
        case Faults::Action::LoginLost:
            LogInfo(ConnectionName(connection) + ": " + name + " answered 登陆失效 by the fault switch");
            return m_loginLostAnswer;
        case Faults::Action::Refuse: {
            LogInfo(ConnectionName(connection) + ": " + name + " refused by the fault switch");
            const protocol::AnswerShape shape = protocol::Info(*command).shape;
            if (shape == protocol::AnswerShape::Boolean) return link::BoolItem(fault.refusal != 0);
            if (shape == protocol::AnswerShape::Real) return link::RealItem(fault.refusal);
            return link::IntItem(fault.refusal);
        }
        default:
            break;
    }

    auto session = m_sessions.Use(request.back(), connection, std::chrono::steady_clock::now());
    if (!session) {
        LogAbout(connection, LogLevel::Info,
                 Who(m_server.get(), connection) + ": " + LogValue(name) +
                     " with an unknown or lapsed token: answered 登陆失效");
        return m_loginLostAnswer;
    }
    // A known token: this client has logged in (maybe on an earlier connection), and counts for its account.
    m_server->Trust(connection, session->account);
    const double now = Now();
    // Reads run on a snapshot of their own, writes on the writer connection under its lock, held only as long as
    // the handler runs. Nothing waits for a long read.
    Store::ReadLease snapshot = m_store.Read();
    if (!snapshot) {
        LogError(ConnectionName(connection) + ": " + name + ": no read connection to the database");
        return {};
    }
    // The account as it is now: a ban, an expiry or new rights take effect at the next request.
    const auto account = snapshot->FindAccount(session->account);
    if (std::string block = BlockReason(account, now); !block.empty()) {
        m_sessions.Lapse(session->account);
        LogInfo(Who(m_server.get(), connection) + ": " + name + " by " + LogValue(session->account) +
                ": answered 登陆失效 (" + block + ")");
        return m_loginLostAnswer;
    }
    Caller caller{account->name, account->role, account->permissions};
    *owner = caller.account;
    if (!AlwaysPermitted(*command) && !protocol::GrantsCommand(caller.permissions, name)) {
        LogInfo(Who(m_server.get(), connection) + ": " + name + " by " + LogValue(caller.account) +
                ": refused, no right");
        return m_noRightAnswer;
    }
    if (route.ReadsOnly()) return RunHandler(connection, route, *snapshot, caller, request, send);
    snapshot.Release();
    // The write lock of this server and then that of the file, both within the busy time from the arrival: a
    // write that cannot have them is answered as failed (nothing was stored) instead of holding everyone up.
    const SteadyTime deadline = received + m_options.busyTimeout;
    auto lock = m_store.LockUntil(deadline);
    if (!lock.owns_lock())
        return NothingStored(connection, *command, caller.account, "the other writes took the busy time", send);
    BusyTimeFor busyTime(m_store, deadline, m_options.busyTimeout);
    m_store.ClearError();
    Store::Transaction transaction(m_store);  // the handler's own transaction becomes part of this one
    if (!transaction.Began())
        return NothingStored(connection, *command, caller.account, "database: " + m_store.LastError(), send);
    const bool closedBefore = !*send;  // a fault switch may have dropped the answer already
    Bytes answer = RunHandler(connection, route, m_store, caller, request, send);
    if (!*send && !closedBefore) return {};  // not stored: the handler's transaction failed, the connection closed
    if (!transaction.Commit()) {
        LogError(ConnectionName(connection) + ": " + name + " by " + LogValue(caller.account) +
                 ": not stored (the commit failed: " + m_store.LastError() + "); connection closed");
        m_server->Disconnect(connection);
        *send = false;
        return {};
    }
    return answer;
}

Bytes CentralServer::NothingStored(link::PackServer::ConnectionId connection, protocol::Command command,
                                   const std::string& account, const std::string& why, bool* send) {
    const std::string name(protocol::Info(command).name);
    std::optional<Bytes> answer = NothingStoredAnswer(command);
    LogWarning(ConnectionName(connection) + ": " + name + " by " + LogValue(account) + ": nothing stored, " +
               LogValue(why, 200) + (answer ? "; answered as failed" : "; connection closed"));
    if (answer) return std::move(*answer);
    m_server->Disconnect(connection);
    *send = false;
    return {};
}

Bytes CentralServer::RunHandler(link::PackServer::ConnectionId connection, const Route& route, Store& store,
                                const Caller& caller, const ItemList& request, bool* send) {
    HandlerContext context{store,
                           caller,
                           Now(),
                           [this](const formats::ServerRecord& r) { return ReachLineServer(r); },
                           {},
                           &m_limiter,
                           m_server->PeerAddress(connection),
                           &m_listings,
                           {}};
    store.ClearError();
    const ItemList arguments(request.begin() + 1, request.end() - 1);
    std::optional<Bytes> done = RunRoute(route, context, arguments);
    const std::string name(protocol::Info(route.id).name);
    if (store.Failed()) LogError(name + ": database: " + store.LastError());
    if (!done) {
        // Nothing was stored. Closing tells the client at once that the answer is lost, so it reads back rather
        // than trusting an answer the data do not bear out.
        LogError(Who(m_server.get(), connection) + ": " + name + " by " + LogValue(caller.account) +
                 ": not stored (the transaction failed); connection closed");
        m_server->Disconnect(connection);
        *send = false;
        return {};
    }
    Bytes answer = std::move(*done);
    LogInfo(Who(m_server.get(), connection) + ": " + name + " by " + LogValue(caller.account) +
            (context.note.empty() ? "" : " (" + LogValue(context.note, 200) + ")") + ": " + AnswerOutcome(answer));
    return answer;
}

std::optional<protocol::LoginAnswer> CentralServer::HandleLogin(link::PackServer::ConnectionId connection, int32_t id,
                                                                const protocol::LoginRequest& request, bool* send) {
    const std::string& account = request.account;
    const std::string& password = request.password;
    const std::string& version = request.version;
    // Kept for the operator's information only: a longer one is cut rather than refused.
    const std::string machine = request.machineCode.substr(0, kMaxNameBytes);
    const std::string address = m_server->PeerAddress(connection);
    const protocol::LoginAnswer refused{protocol::kLoginTooFrequent, protocol::kRoleNone, {}, {}};
    auto refuse = [&](const std::string& why) {
        LogAbout(connection, LogLevel::Info,
                 ConnectionName(connection) + " from " + address + ": login of " + LogValue(account) +
                     " refused without a check (" + why + ")");
        return refused;
    };
    // An address or name past its wrong logins costs no hashing at all.
    const SteadyTime now = std::chrono::steady_clock::now();
    if (!m_limiter.Allow(account.substr(0, kMaxNameBytes + 1), address, now)) return refuse("too many wrong logins");
    const bool clean = m_limiter.Clean(address, now);
    // The connection keeps its place (it is busy) until the check has answered.
    auto done = std::make_shared<std::function<void()>>(m_server->Hold());
    bool queued = false;
    try {
        queued =
            m_logins->Post(address, clean, [this, connection, id, account, password, version, machine, address, done] {
                try {
                    // A connection gone meanwhile costs no hashing.
                    if (!m_server->PeerAddress(connection).empty()) {
                        const auto answer = CheckLoginAndOpen(connection, account, password, version, machine, address);
                        SendAnswer(connection, id,
                                   answer ? protocol::EncodeAnswer<protocol::Command::Login>(*answer) : Bytes());
                    }
                } catch (...) {
                    m_server->Disconnect(connection);
                }
                (*done)();
            });
    } catch (...) {
        (*done)();
        throw;
    }
    if (!queued) {
        SendAnswer(
            connection, id,
            protocol::EncodeAnswer<protocol::Command::Login>(refuse("too many logins waiting from the address")));
        (*done)();
    }
    *send = false;
    return std::nullopt;
}

std::optional<protocol::LoginAnswer> CentralServer::CheckLoginAndOpen(
    link::PackServer::ConnectionId connection, const std::string& account, const std::string& password,
    const std::string& version, const std::string& machine, const std::string& address) {
    const auto steadyNow = std::chrono::steady_clock::now();
    const double now = Now();
    LoginCheck check;
    {
        // A read snapshot of its own: a login never waits for the writer.
        Store::ReadLease snapshot = m_store.Read();
        if (!snapshot) return std::nullopt;
        check = CheckLogin(*snapshot, m_limiter, account, password, version, address, now, steadyNow);
    }
    // Every login is written; failed ones within the limit of their address, as one fixed line that starts with
    // the address (what fail2ban's filter matches; the client's own texts come after it).
    if (check.result == kLoginOk)
        LogInfo(ConnectionName(connection) + " from " + address + ": login of " + LogValue(account) + " (version " +
                LogValue(version, 32) + "): result 1");
    else
        LogAbout(connection, LogLevel::Warning,
                 "failed login from " + address + ": result " + std::to_string(check.result) + ", account " +
                     LogValue(account) + ", version " + LogValue(version, 32) + ", " + ConnectionName(connection));
    if (check.result != kLoginOk)
        return protocol::LoginAnswer{static_cast<protocol::LoginResult>(check.result), protocol::kRoleNone, {}, {}};
    m_writes->Post([this, account, machine, now] { NoteLoginLater(account, machine, now); });
    m_server->Trust(connection, account);
    std::vector<link::PackServer::ConnectionId> displaced;
    const std::string token = m_sessions.Open(account, connection, steadyNow, &displaced);
    const Bytes notice = link::SealEnvelope(
        support::Utf8ToGbk(protocol::NoticeTextOf(protocol::NoticeKind::LoggedInElsewhere)), m_options.key);
    for (auto other : displaced) {
        if (m_server->Send(other, notice))
            LogInfo(ConnectionName(other) + ": told that " + LogValue(account) + " logged in elsewhere");
    }
    return protocol::LoginAnswer{protocol::kLoginOk, check.account.role, token, check.account.permissions};
}

void CentralServer::NoteLoginLater(const std::string& account, const std::string& machine, double at) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + m_options.busyTimeout;
    auto lock = m_store.LockUntil(deadline);
    if (lock.owns_lock()) {
        BusyTimeFor busyTime(m_store, deadline, m_options.busyTimeout);
        m_store.ClearError();
        if (m_store.NoteLogin(account, machine, at)) return;
    }
    LogWarning("last login of " + LogValue(account) + " not recorded: " +
               (lock.owns_lock() ? "database: " + m_store.LastError() : std::string("the writes took the busy time")));
}

Bytes CentralServer::HandleSplitPart(link::PackServer::ConnectionId connection, const ItemList& request) {
    auto session = m_sessions.Use(request[3], connection, std::chrono::steady_clock::now());
    if (!session) return m_loginLostAnswer;
    m_server->Trust(connection);
    auto part =
        m_transfers.Next(connection, session->account, link::ItemInt(request[1]), std::chrono::steady_clock::now());
    if (!part) {
        Reject(connection, "part request for an unknown transfer");
        return {};
    }
    return *part;
}

bool CentralServer::ReachLineServer(const formats::ServerRecord& record) {
    if (m_faults.LineServersDown()) return false;
    if (!m_options.probeLineServers) return true;
    return CanConnect(record.manageAddress, m_options.probeTimeout);
}

}  // namespace qmesh::central
