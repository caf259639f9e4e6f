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
#include "link/reply.h"
#include "protocol/wire_words.h"
#include "support/waiter.h"

namespace qmesh::link {

using protocol::NoticeKind;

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
    /// The request pipeline: sends `items` with the login token appended, waits up to `timeoutMs` (0 or less:
    /// the link's default wait) and returns the answer, or why there is none. A lapsed login is restored once
    /// by the silent re-login and the request repeated (on a ServerLink one re-login at a time: requests that
    /// meet the lapse meanwhile wait for it, and one that went out before the newest login is repeated with its
    /// token, without another login); a split answer is collected part by part within
    /// LinkSettings::split, each limit reached failing with its own status and detail.
    virtual Reply SendRequest(const ItemList& items, int timeoutMs = 0) = 0;
    virtual void ClearLoginToken() = 0;
    /// Records a successful login: the stored login and the new token.
    virtual void SetLogin(const StoredLogin& login, const Bytes& token) = 0;
    virtual StoredLogin GetStoredLogin() const = 0;
    /// How many requests a run of independent requests may keep outstanding at once on this sender (1: one at
    /// a time). SendRequest may then be called from that many threads together.
    virtual int MaxInFlight() const { return 1; }
};

/// The central server's host name when the settings name none (a host of the deployment).
inline constexpr const char* kDefaultServerHost = "central.qmesh.example";

/// Longest whole split transfer, and most parts in one: a server that never ends one cannot hold a caller.
inline constexpr int kMaxSplitTransferMs = 300000;
inline constexpr int kMaxSplitTransferParts = 65536;

/// The bounds of one split transfer; each one reached fails the request with its own reason.
struct SplitTransferLimits {
    int maxParts = kMaxSplitTransferParts;
    /// What the transfer may hold at once: the part being read and what the collected parts inflated to. The
    /// answer's further layers (a compression frame in it) count against the same kMaxAnswerBytes.
    size_t maxBytes = kMaxAnswerBytes;
    int maxMs = kMaxSplitTransferMs;  // from the announcement to the last part
};

struct LinkSettings {
    std::string address;
    uint16_t port = 8883;
    int defaultTimeoutMs = 10000;
    EnvelopeKey key = EnvelopeKey::Default();
    SplitTransferLimits split;
    int inFlight = 16;  // [link] in_flight: requests a run keeps outstanding (1: one at a time)
};

class ServerLink : public RequestSender {
public:
    /// Runs on the link's notice thread, one notice after the other; a notice raised by a request that this
    /// thread makes itself is not raised again (the handler is already dealing with it).
    using NoticeHandler = std::function<void(NoticeKind)>;
    using ReloginHandler =
        std::function<int()>;  // silent re-login with the stored login: the login result, 1 = success

    ServerLink();
    /// Closes the link and joins the notice thread (unless it runs on it).
    ~ServerLink() override;

    /// Stores the settings, opens the link and connects; false when the connect failed, with the reason in `error`
    /// when given.
    bool SetUp(const LinkSettings& settings, NoticeHandler onNotice, std::string* error = nullptr);
    void SetReloginHandler(ReloginHandler relogin);
    void SetWaiterFactory(WaiterFactory factory);

    /// True when connected, else one synchronous connect attempt (callers queue; one attempt at a time). False
    /// at once after Close; `error`, when given, receives the reason of a failure.
    bool EnsureConnected(std::string* error = nullptr);
    /// One request/answer pair. A time-out of 0 or less means 10000 ms. Message ids run 1..10000 in a cycle, so
    /// an id is not reused until the others have been; an answer for an id nobody waits for is dropped. An answer
    /// whose envelope states or inflates to more than `maxAnswerBytes` is TooLarge.
    Reply Exchange(const Bytes& payload, int timeoutMs, size_t maxAnswerBytes = kMaxAnswerBytes);
    Reply SendRequest(const ItemList& items, int timeoutMs = 0) override;
    void ClearLoginToken() override;
    void SetLogin(const StoredLogin& login, const Bytes& token) override;
    StoredLogin GetStoredLogin() const override;
    int MaxInFlight() const override;
    Bytes LoginToken() const;
    /// Stops the client and ends every wait at once; requests fail without connecting until SetUp opens the link
    /// again.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qmesh::link
