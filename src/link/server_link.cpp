#include "link/server_link.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <thread>

#include "link/background_inflater.h"
#include "link/frames.h"
#include "link/pack_client.h"
#include "protocol/wire_words.h"
#include "support/text.h"

namespace qmesh::link {

using protocol::kLoginLostAnswer;
using protocol::kNoRightAnswer;
using protocol::kNoticeTexts;
using protocol::kSplitPartTimeoutMs;
using protocol::kSplitTransferName;
using protocol::kSyncTag;
namespace {

constexpr int kMaxMessageId = 10000;
constexpr int kFallbackTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 5000;
// Notices are short texts; an envelope that inflates to more is no notice.
constexpr size_t kMaxNoticeBytes = 64u << 10;

// The GBK forms of the protocol texts, computed once.
struct WireTexts {
    Bytes syncTag = support::Utf8ToGbk(kSyncTag);
    Bytes splitTransfer = support::Utf8ToGbk(kSplitTransferName);
    Bytes loginLost = support::Utf8ToGbk(kLoginLostAnswer);
    Bytes noRight = support::Utf8ToGbk(kNoRightAnswer);
};
const WireTexts& Wire() {
    static const WireTexts texts;
    return texts;
}

// Why a connection ended before anything arrived on it.
constexpr const char* kClosedUnheard =
    "the server closed the connection without answering anything on it (it refuses connections beyond its "
    "connection limits: try again later)";

// Set while this thread runs the silent re-login: a login that lapses again is not re-logged in without end.
thread_local bool t_inRelogin = false;

}  // namespace

std::string DescribeReply(const Reply& reply) {
    const std::string waited = std::to_string((reply.waitMs + 999) / 1000) + " s";
    switch (reply.status) {
        case ReplyStatus::Answered:
            return {};
        case ReplyStatus::NoConnection:
            return reply.detail.empty() ? "no connection" : "no connection: " + reply.detail;
        case ReplyStatus::TimedOut:
            return reply.detail.empty() ? "timed out after " + waited : reply.detail;
        case ReplyStatus::ConnectionLost:
            return reply.detail.empty() ? "connection lost while waiting for the answer"
                                        : "connection lost while waiting for the answer: " + reply.detail;
        case ReplyStatus::Unreadable:
            return reply.detail.empty() ? "the answer did not open" : "the answer did not open: " + reply.detail;
        case ReplyStatus::TooLarge:
            return reply.detail.empty() ? "the answer is larger than the client takes" : reply.detail;
        case ReplyStatus::LoginLapsed:
            return "the login lapsed and could not be renewed";
        case ReplyStatus::NoRight:
            return "no right for this request";
    }
    return "failed";
}

struct ServerLink::Impl {
    // One waiting exchange. It lives on the waiting thread's stack; the table only points to it.
    struct Pending {
        Bytes payload;
        bool filled = false;
        ExchangeWaiter* waiter = nullptr;
    };

    // Settings and handlers, fixed after SetUp.
    mutable std::mutex configMutex;
    LinkSettings settings;
    NoticeHandler onNotice;
    ReloginHandler relogin;
    WaiterFactory waiterFactory = MakeBlockingWaiter;

    std::mutex connectMutex;             // one connect attempt at a time
    std::unique_ptr<PackClient> client;  // created with the link, kept for its life
    std::atomic<bool> closed{false};     // Close() until the next SetUp
    std::atomic<bool> heard{false};      // something arrived on the present connection

    std::mutex exchangeMutex;  // the pending-answer table; held only for single operations on it
    std::map<int, Pending*> table;
    std::list<Pending*> unnumbered;  // waits that got id 0 because every id was taken
    int lastId = 0;                  // ids cycle, so a late answer does not meet the next wait on its id

    mutable std::mutex loginMutex;
    Bytes token;
    StoredLogin storedLogin;
    // One re-login at a time (under loginMutex): requests that meet a lapsed login while one runs wait for it.
    uint64_t generation = 0;        // counts the logins: the token of generation g came with the g-th
    uint64_t sendsOfNewest = 0;     // requests that went out with the newest token
    bool reloginRunning = false;
    uint64_t reloginsEnded = 0;     // lets a waiting request see that the re-login it waits for ended
    int lastReloginResult = 0;
    uint64_t sends = 0;             // requests sent so far; numbers them
    uint64_t coveredByFailure = 0;  // requests numbered below it met a re-login that failed: they do not try again
    std::condition_variable reloginEnded;

    // The notice thread: notices run one after the other, in the order they came.
    std::mutex noticeMutex;
    std::condition_variable noticeReady;
    std::deque<NoticeKind> notices;
    std::thread noticeThread;
    bool noticeStop = false;

    LinkSettings Settings() const {
        std::lock_guard lock(configMutex);
        return settings;
    }

    void RaiseNotice(NoticeKind kind) {
        std::lock_guard lock(noticeMutex);
        if (noticeStop) return;
        // The handler's own requests do not raise again what it is already handling.
        if (std::this_thread::get_id() == noticeThread.get_id()) return;
        notices.push_back(kind);
        if (!noticeThread.joinable()) noticeThread = std::thread([this] { RunNotices(); });
        noticeReady.notify_one();
    }

    void RunNotices() {
        std::unique_lock lock(noticeMutex);
        while (true) {
            noticeReady.wait(lock, [this] { return noticeStop || !notices.empty(); });
            if (noticeStop) return;
            const NoticeKind kind = notices.front();
            notices.pop_front();
            lock.unlock();
            NoticeHandler handler;
            {
                std::lock_guard config(configMutex);
                handler = onNotice;
            }
            if (handler) handler(kind);
            lock.lock();
        }
    }

    void StopNotices() {
        std::thread thread;
        {
            std::lock_guard lock(noticeMutex);
            noticeStop = true;
            notices.clear();
            thread = std::move(noticeThread);
        }
        noticeReady.notify_all();
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // the handler itself ended the link's life; it returns without touching it
        else
            thread.join();
    }

    void OnReceive(Bytes body) {
        heard = true;
        ItemList items;
        if (ParseItems(body, items) && items.size() == 3 && ItemTextBytes(items[0]) == Wire().syncTag) {
            int id = ItemInt(items[1]);
            std::lock_guard lock(exchangeMutex);
            auto it = table.find(id);
            if (it != table.end() && !it->second->filled) {  // an answer nobody waits for is dropped
                it->second->payload = std::move(items[2]);
                it->second->filled = true;
                it->second->waiter->Wake();
            }
            return;
        }
        Bytes text;
        if (!TryOpenEnvelope(body, Settings().key, &text, kMaxNoticeBytes)) return;
        for (const auto& notice : kNoticeTexts) {
            if (text == support::Utf8ToGbk(notice.text)) {
                RaiseNotice(notice.kind);
                return;
            }
        }
    }

    // A lost or closed connection ends every wait at once.
    void WakeAll() {
        std::lock_guard lock(exchangeMutex);
        for (auto& [id, pending] : table) pending->waiter->Wake();
        for (auto* pending : unnumbered) pending->waiter->Wake();
    }

    int TakeId(Pending* pending) {
        std::lock_guard lock(exchangeMutex);
        if (table.size() >= static_cast<size_t>(kMaxMessageId)) {
            unnumbered.push_back(pending);
            return 0;
        }
        int id = lastId;
        do {
            id = id % kMaxMessageId + 1;
        } while (table.count(id) != 0);
        lastId = id;
        table.emplace(id, pending);
        return id;
    }

    // What a request goes out with: the token, the login it came with, the request's number.
    struct TokenUse {
        Bytes token;
        uint64_t generation = 0;
        uint64_t number = 0;
    };
    TokenUse TokenToSend() {
        std::lock_guard lock(loginMutex);
        ++sendsOfNewest;
        return {token, generation, sends++};
    }

    enum class LapseStep { Repeat, Relogin, Fail };
    // What a request does when the server answered "登陆失效" to what it was `sent` with; `led`: the re-logins it
    // ran itself so far. A request that went out before the newest login is repeated with the newest token, without
    // a login; while a re-login runs it waits for it and is repeated after it; else it runs one itself (Relogin).
    // So a lapse costs one login, however many requests are on their way. One re-login per request, as for a
    // request on its own; a second one only for a token that other requests went out with too, so a lapse that a
    // run met later is not charged to the request that happened to renew the login before.
    LapseStep AfterLapse(const TokenUse& sent, int led) {
        std::unique_lock lock(loginMutex);
        for (;;) {
            if (closed) return LapseStep::Fail;
            if (generation > sent.generation) return LapseStep::Repeat;
            // Sent before a re-login that failed: that failure is its answer too (one login per lapse).
            if (!reloginRunning && sent.number < coveredByFailure) return LapseStep::Fail;
            if (reloginRunning) {
                const uint64_t waitingFor = reloginsEnded;
                reloginEnded.wait(lock, [&] { return closed || reloginsEnded != waitingFor; });
                // The one that ran it raised the notice of a failure.
                return closed || lastReloginResult != 1 ? LapseStep::Fail : LapseStep::Repeat;
            }
            const bool shared = sendsOfNewest > 1;
            if (led >= 2 || (led == 1 && !shared)) return LapseStep::Fail;
            reloginRunning = true;
            return LapseStep::Relogin;
        }
    }

    void EndRelogin(int result) {
        {
            std::lock_guard lock(loginMutex);
            reloginRunning = false;
            ++reloginsEnded;
            lastReloginResult = result;
            if (result != 1) coveredByFailure = sends;
        }
        reloginEnded.notify_all();
    }

    // Close: requests waiting for a re-login fail now.
    void EndReloginWaits() {
        { std::lock_guard lock(loginMutex); }  // a waiter between its check of `closed` and its wait sees it
        reloginEnded.notify_all();
    }

    void ReleaseId(int id, Pending* pending) {
        std::lock_guard lock(exchangeMutex);
        if (id == 0)
            unnumbered.remove(pending);
        else
            table.erase(id);
    }
};

ServerLink::ServerLink() : m_impl(std::make_unique<Impl>()) {
    Impl* impl = m_impl.get();
    m_impl->client = std::make_unique<PackClient>([impl](Bytes body) { impl->OnReceive(std::move(body)); },
                                                  [impl] { impl->WakeAll(); });
}

ServerLink::~ServerLink() {
    Close();
    m_impl->StopNotices();
}

bool ServerLink::SetUp(const LinkSettings& settings, NoticeHandler onNotice, std::string* error) {
    {
        std::lock_guard lock(m_impl->configMutex);
        m_impl->settings = settings;
        if (!m_impl->onNotice) m_impl->onNotice = std::move(onNotice);
    }
    m_impl->closed = false;
    return EnsureConnected(error);
}

void ServerLink::SetReloginHandler(ReloginHandler relogin) {
    std::lock_guard lock(m_impl->configMutex);
    m_impl->relogin = std::move(relogin);
}

void ServerLink::SetWaiterFactory(WaiterFactory factory) {
    std::lock_guard lock(m_impl->configMutex);
    m_impl->waiterFactory = std::move(factory);
}

bool ServerLink::EnsureConnected(std::string* error) {
    LinkSettings settings = m_impl->Settings();
    std::lock_guard lock(m_impl->connectMutex);
    if (m_impl->closed) {
        if (error) *error = "the link is closed";
        return false;
    }
    if (m_impl->client->HasStarted()) return true;
    if (settings.address.empty()) {
        if (error) *error = "no server address";
        return false;
    }
    m_impl->client->Stop();  // clear a lost connection before starting again
    m_impl->heard = false;
    return m_impl->client->Start(settings.address, settings.port,
                                 std::min(kConnectTimeoutMs, std::max(settings.defaultTimeoutMs, 1)), error);
}

Reply ServerLink::Exchange(const Bytes& payload, int timeoutMs, size_t maxAnswerBytes) {
    if (timeoutMs <= 0) timeoutMs = kFallbackTimeoutMs;
    Reply reply;
    reply.waitMs = timeoutMs;
    std::unique_ptr<ExchangeWaiter> waiter;
    {
        std::lock_guard lock(m_impl->configMutex);
        waiter = m_impl->waiterFactory();
    }
    Impl::Pending pending;
    pending.waiter = waiter.get();
    int id = m_impl->TakeId(&pending);

    Bytes packet = SerializeItems({TextItem(kSyncTag), IntItem(id), payload});
    if (m_impl->closed || !m_impl->client->Send(packet, timeoutMs)) {
        m_impl->ReleaseId(id, &pending);
        reply.status = m_impl->closed ? ReplyStatus::NoConnection : ReplyStatus::ConnectionLost;
        if (m_impl->closed) reply.detail = "the link is closed";
        return reply;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool answered = false;
    bool lost = false;
    while (true) {
        {
            std::lock_guard lock(m_impl->exchangeMutex);
            answered = pending.filled;
        }
        lost = m_impl->closed || !m_impl->client->HasStarted();
        if (answered || lost || std::chrono::steady_clock::now() >= deadline) break;
        waiter->WaitUntil(deadline);
    }
    m_impl->ReleaseId(id, &pending);
    // Once the id is released the receive thread no longer touches `pending`.
    if (!answered) {
        reply.status = lost ? ReplyStatus::ConnectionLost : ReplyStatus::TimedOut;
        // A server at its connection limits accepts and closes at once: the connection never carried anything.
        if (lost && !m_impl->closed && !m_impl->heard) reply.detail = kClosedUnheard;
        return reply;
    }
    switch (OpenEnvelopeWithin(pending.payload, m_impl->Settings().key, maxAnswerBytes, &reply.bytes)) {
        case EnvelopeStatus::Opened:
            reply.status = ReplyStatus::Answered;
            break;
        case EnvelopeStatus::TooLarge:
            reply.status = ReplyStatus::TooLarge;
            reply.detail = "the answer is " + DescribeInflateStatus(InflateStatus::TooLarge, maxAnswerBytes);
            break;
        case EnvelopeStatus::Broken:
            reply.status = ReplyStatus::Unreadable;
            reply.detail = "check that the [link] key pieces match the server's";
            break;
    }
    return reply;
}

namespace {

// Sends one part request with its wait and the most its envelope may inflate to.
using PartSender = std::function<Reply(const ItemList& request, int waitMs, size_t maxBytes)>;

// A limit's time as people read it: "300 s", "1500 ms".
std::string DurationText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Collects the answer a split transfer announced: every reason to stop is a failure of its own.
Reply CollectSplitAnswer(const ItemList& partRequest, const SplitTransferLimits& limits, const PartSender& sendPart) {
    // Parts are fetched one by one and inflated on a second thread while the next one is on its way, each let go
    // once inflated: the transfer holds the parts received and not yet inflated and what inflated so far, each
    // within limits.maxBytes, and is bounded in parts and time too.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(limits.maxMs);
    auto fail = [](ReplyStatus status, std::string detail, int waitMs = 0) {
        Reply failed;
        failed.status = status;
        failed.detail = std::move(detail);
        failed.waitMs = waitMs;
        return failed;
    };
    auto tooLong = [&] {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return fail(ReplyStatus::TimedOut, "the split answer took longer than " + DurationText(limits.maxMs),
                    static_cast<int>(took.count()));
    };
    auto tooLarge = [&] {
        return fail(ReplyStatus::TooLarge, "the split answer is larger than " + ByteCountText(limits.maxBytes));
    };
    auto malformed = [&] { return fail(ReplyStatus::Unreadable, "a part of a split answer is malformed"); };
    // The server answers nothing for a transfer it no longer keeps (it drops the oldest at its memory limits).
    auto dropped = [&] {
        return fail(ReplyStatus::Unreadable,
                    "the server dropped the split answer before it was fetched (it holds open answers within its "
                    "memory limits): ask again");
    };
    auto undecodable = [&] { return fail(ReplyStatus::Unreadable, "a split answer did not decompress"); };

    BackgroundInflater inflater(limits.maxBytes);
    size_t received = 0;  // compressed bytes: a stream that never ends is bounded even when it inflates to little
    for (int count = 0;; ++count) {
        // Rounded up, so a part's wait that runs out ends at the deadline, not just before it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return tooLong();
        if (count >= limits.maxParts)
            return fail(ReplyStatus::TooLarge,
                        "the split answer has more than " + std::to_string(limits.maxParts) + " parts");
        const int wait = static_cast<int>(std::min<int64_t>(kSplitPartTimeoutMs, left.count()));
        Reply part = sendPart(partRequest, wait, limits.maxBytes - inflater.Inflated());
        if (part.status == ReplyStatus::TimedOut && wait < kSplitPartTimeoutMs)
            return tooLong();  // the whole time ran out
        if (part.status == ReplyStatus::TooLarge) return tooLarge();
        if (!part.Answered()) return part;
        if (part.bytes.empty()) return dropped();
        ItemList fields;
        const bool parsed = ParseItems(part.bytes, fields) && fields.size() == 2;
        Bytes().swap(part.bytes);
        const bool done = parsed && ItemInt(fields[1]) != 0;
        if (!parsed || (fields[0].empty() && !done)) return malformed();
        received += fields[0].size();
        if (received > limits.maxBytes) return tooLarge();
        if (!inflater.Append(std::move(fields[0])))
            return inflater.Status() == InflateStatus::TooLarge ? tooLarge() : undecodable();
        if (done) break;
    }
    Reply reply;
    reply.bytes = inflater.Finish();
    if (inflater.Status() == InflateStatus::TooLarge) return tooLarge();
    if (inflater.Status() != InflateStatus::Done) return undecodable();
    reply.status = ReplyStatus::Answered;
    return reply;
}

}  // namespace

Reply ServerLink::SendRequest(const ItemList& items, int timeoutMs) {
    LinkSettings settings = m_impl->Settings();
    const int timeout = timeoutMs > 0 ? timeoutMs : settings.defaultTimeoutMs;
    auto send = [&](const ItemList& list, int waitMs, size_t maxBytes = kMaxAnswerBytes) {
        Reply reply;
        reply.waitMs = waitMs;
        if (!EnsureConnected(&reply.detail)) return reply;  // NoConnection
        return Exchange(SealEnvelope(SerializeItems(list), settings.key), waitMs, maxBytes);
    };
    auto withToken = [](ItemList list, const Bytes& token) {
        if (!token.empty()) list.push_back(token);
        return list;
    };

    Reply reply;
    auto failWith = [&reply](ReplyStatus status) {
        reply.status = status;
        reply.bytes.clear();
        return reply;
    };
    constexpr int kMostSends = 4;  // a request, its repeats after a stale token and after its re-logins
    int led = 0;
    for (int sends = 1;; ++sends) {
        const Impl::TokenUse sent = m_impl->TokenToSend();
        reply = send(withToken(items, sent.token), timeout);
        if (!reply.Answered()) return reply;
        if (reply.bytes == Wire().noRight) {
            m_impl->RaiseNotice(NoticeKind::NoRight);
            return failWith(ReplyStatus::NoRight);
        }
        if (reply.bytes != Wire().loginLost) break;
        // A re-login is never started from a re-login: that login simply fails.
        if (t_inRelogin || sends >= kMostSends) return failWith(ReplyStatus::LoginLapsed);
        const Impl::LapseStep step = m_impl->AfterLapse(sent, led);
        if (step == Impl::LapseStep::Fail) return failWith(ReplyStatus::LoginLapsed);
        if (step == Impl::LapseStep::Repeat) continue;
        ++led;
        ReloginHandler relogin;
        {
            std::lock_guard lock(m_impl->configMutex);
            relogin = m_impl->relogin;
        }
        int result = 0;
        if (relogin) {
            t_inRelogin = true;
            result = relogin();
            t_inRelogin = false;
        }
        m_impl->EndRelogin(result);
        if (result != 1) {
            m_impl->RaiseNotice(NoticeKind::LoginLost);
            return failWith(ReplyStatus::LoginLapsed);
        }
    }

    ItemList announced;
    if (ParseItems(reply.bytes, announced) && announced.size() == 3 &&
        ItemTextBytes(announced[0]) == Wire().splitTransfer) {
        const ItemList partRequest{TextItem(kSplitTransferName), announced[1], announced[2]};
        return CollectSplitAnswer(partRequest, settings.split,
                                  [&](const ItemList& request, int waitMs, size_t maxBytes) {
                                      return send(withToken(request, LoginToken()), waitMs, maxBytes);
                                  });
    }
    return reply;
}

void ServerLink::ClearLoginToken() {
    std::lock_guard lock(m_impl->loginMutex);
    m_impl->token.clear();
}

void ServerLink::SetLogin(const StoredLogin& login, const Bytes& token) {
    std::lock_guard lock(m_impl->loginMutex);
    m_impl->storedLogin = login;
    m_impl->token = token;
    ++m_impl->generation;
    m_impl->sendsOfNewest = 0;
}

int ServerLink::MaxInFlight() const { return m_impl->Settings().inFlight; }

StoredLogin ServerLink::GetStoredLogin() const {
    std::lock_guard lock(m_impl->loginMutex);
    return m_impl->storedLogin;
}

Bytes ServerLink::LoginToken() const {
    std::lock_guard lock(m_impl->loginMutex);
    return m_impl->token;
}

void ServerLink::Close() {
    m_impl->closed = true;
    m_impl->EndReloginWaits();
    m_impl->WakeAll();  // waits end now, not when the stopped client's close handler runs
    std::lock_guard lock(m_impl->connectMutex);
    m_impl->client->Stop();
}

}  // namespace qmesh::link
