#pragma once
// The console's one connection to the central server: the exchange of request/answer pairs matched by message
// id, the request pipeline (login token, silent re-login, split transfer), and server notices.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/envelope.h"
#include "link/items.h"
#include "support/waiter.h"

namespace qmesh::link {

/// Kinds of server notice.
enum class NoticeKind { LoginLost = 1, NoRight = 2, Expired = 3, LoggedInElsewhere = 4, BoundLinesChanged = 5 };

/// The arguments of the last successful login, reused by the silent re-login.
struct StoredLogin {
    std::string account;
    std::string password;
    std::string version;
    std::string machineCode;
    int32_t flag = 1;
};

/// How a thread waits for its answer (the console's GUI thread runs its event loop meanwhile).
using ExchangeWaiter = support::Waiter;
using support::MakeBlockingWaiter;
using WaiterFactory = std::function<std::unique_ptr<ExchangeWaiter>()>;

/// The seam the commands send through.
class RequestSender {
public:
    virtual ~RequestSender() = default;
    /// The request pipeline: appends the login token (the caller's list grows by one item), seals, exchanges
    /// and returns the answer bytes; empty on any failure. `timeoutMs` applies only when `useTimeout` is set.
    virtual Bytes SendRequest(ItemList& items, int timeoutMs = 0, bool useTimeout = false) = 0;
    virtual void ClearLoginToken() = 0;
    /// Records a successful login: the stored login and the new token.
    virtual void SetLogin(const StoredLogin& login, const Bytes& token) = 0;
    virtual StoredLogin GetStoredLogin() const = 0;
};

/// The central server's host name when the settings name none (a host of the deployment).
inline constexpr const char* kDefaultServerHost = "central.qmesh.example";

struct LinkSettings {
    std::string address;
    uint16_t port = 8883;
    int defaultTimeoutMs = 10000;
    EnvelopeKey key = EnvelopeKey::Default();
};

class ServerLink : public RequestSender {
public:
    using NoticeHandler = std::function<void(NoticeKind)>;  // runs on a new thread per notice
    using ReloginHandler = std::function<int()>;            // silent re-login with the stored login; 1 = success

    ServerLink();
    ~ServerLink() override;

    /// Stores the settings and connects (SetUpConnection).
    bool SetUp(const LinkSettings& settings, NoticeHandler onNotice);
    void SetReloginHandler(ReloginHandler relogin);
    void SetWaiterFactory(WaiterFactory factory);

    /// True when connected, else one synchronous connect attempt (callers queue; one attempt at a time).
    bool EnsureConnected();
    /// One request/answer pair; empty on failure. A time-out of 0 or less means 10000 ms.
    Bytes Exchange(const Bytes& payload, int timeoutMs);
    Bytes SendRequest(ItemList& items, int timeoutMs = 0, bool useTimeout = false) override;
    void ClearLoginToken() override;
    void SetLogin(const StoredLogin& login, const Bytes& token) override;
    StoredLogin GetStoredLogin() const override;
    Bytes LoginToken() const;
    /// Stops the client (CloseConnection); the next request reconnects.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qmesh::link
