#include "link/server_link.h"

#include <list>
#include <map>
#include <thread>

#include "link/frames.h"
#include "link/pack_client.h"
#include "link/protocol.h"
#include "support/text.h"

namespace qmesh::link {
namespace {

constexpr int kMaxMessageId = 10000;
constexpr int kFallbackTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 5000;
// A split transfer that never ends would grow without bound; no real answer comes near this.
constexpr size_t kMaxSplitTransferBytes = 512u << 20;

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

}  // namespace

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

    std::mutex connectMutex;  // one connect attempt at a time
    std::unique_ptr<PackClient> client;  // created with the link, kept for its life

    std::mutex exchangeMutex;  // the pending-answer table; held only for single operations on it
    std::map<int, Pending*> table;
    std::list<Pending*> unnumbered;  // waits that got id 0 because every id was taken

    mutable std::mutex loginMutex;
    Bytes token;
    StoredLogin storedLogin;

    LinkSettings Settings() const {
        std::lock_guard lock(configMutex);
        return settings;
    }

    void RaiseNotice(NoticeKind kind) {
        NoticeHandler handler;
        {
            std::lock_guard lock(configMutex);
            handler = onNotice;
        }
        if (handler) std::thread([handler, kind] { handler(kind); }).detach();
    }

    void OnReceive(Bytes body) {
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
        Bytes text = OpenEnvelope(body, Settings().key);
        for (const auto& notice : kNoticeTexts) {
            if (text == support::Utf8ToGbk(notice.text)) {
                RaiseNotice(static_cast<NoticeKind>(notice.kind));
                return;
            }
        }
    }

    // A lost connection ends every wait at once.
    void OnClose() {
        std::lock_guard lock(exchangeMutex);
        for (auto& [id, pending] : table) pending->waiter->Wake();
        for (auto* pending : unnumbered) pending->waiter->Wake();
    }

    int TakeId(Pending* pending) {
        std::lock_guard lock(exchangeMutex);
        int id = 1;
        for (const auto& entry : table) {  // ordered: the first gap is the smallest free id
            if (entry.first != id) break;
            ++id;
        }
        if (id > kMaxMessageId) {
            unnumbered.push_back(pending);
            return 0;
        }
        table.emplace(id, pending);
        return id;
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
                                                  [impl] { impl->OnClose(); });
}

ServerLink::~ServerLink() { Close(); }

bool ServerLink::SetUp(const LinkSettings& settings, NoticeHandler onNotice) {
    {
        std::lock_guard lock(m_impl->configMutex);
        m_impl->settings = settings;
        if (!m_impl->onNotice) m_impl->onNotice = std::move(onNotice);
    }
    return EnsureConnected();
}

void ServerLink::SetReloginHandler(ReloginHandler relogin) {
    std::lock_guard lock(m_impl->configMutex);
    m_impl->relogin = std::move(relogin);
}

void ServerLink::SetWaiterFactory(WaiterFactory factory) {
    std::lock_guard lock(m_impl->configMutex);
    m_impl->waiterFactory = std::move(factory);
}

bool ServerLink::EnsureConnected() {
    LinkSettings settings = m_impl->Settings();
    std::lock_guard lock(m_impl->connectMutex);
    if (m_impl->client->HasStarted()) return true;
    if (settings.address.empty()) return false;
    m_impl->client->Stop();  // clear a lost connection before starting again
    return m_impl->client->Start(settings.address, settings.port,
                                 std::min(kConnectTimeoutMs, std::max(settings.defaultTimeoutMs, 1)));
}

Bytes ServerLink::Exchange(const Bytes& payload, int timeoutMs) {
    if (timeoutMs <= 0) timeoutMs = kFallbackTimeoutMs;
    std::unique_ptr<ExchangeWaiter> waiter;
    {
        std::lock_guard lock(m_impl->configMutex);
        waiter = m_impl->waiterFactory();
    }
    Impl::Pending pending;
    pending.waiter = waiter.get();
    int id = m_impl->TakeId(&pending);

    Bytes packet = SerializeItems({TextItem(kSyncTag), IntItem(id), payload});
    if (!m_impl->client->Send(packet)) {
        m_impl->ReleaseId(id, &pending);
        return {};
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool answered = false;
    while (true) {
        {
            std::lock_guard lock(m_impl->exchangeMutex);
            answered = pending.filled;
        }
        if (answered || !m_impl->client->HasStarted() || std::chrono::steady_clock::now() >= deadline) break;
        waiter->WaitUntil(deadline);
    }
    m_impl->ReleaseId(id, &pending);
    // Once the id is released the receive thread no longer touches `pending`.
    return answered ? OpenEnvelope(pending.payload, m_impl->Settings().key) : Bytes{};
}

Bytes ServerLink::SendRequest(ItemList& items, int timeoutMs, bool useTimeout) {
    LinkSettings settings = m_impl->Settings();
    const int timeout = useTimeout ? timeoutMs : settings.defaultTimeoutMs;
    auto send = [&](const ItemList& list, int waitMs) {
        EnsureConnected();
        return Exchange(SealEnvelope(SerializeItems(list), settings.key), waitMs);
    };

    Bytes token = LoginToken();
    const bool appended = !token.empty();
    if (appended) items.push_back(token);
    Bytes answer = send(items, timeout);

    if (answer == Wire().noRight) {
        m_impl->RaiseNotice(NoticeKind::NoRight);
        return {};
    }
    if (answer == Wire().loginLost) {
        ReloginHandler relogin;
        {
            std::lock_guard lock(m_impl->configMutex);
            relogin = m_impl->relogin;
        }
        if (!relogin || relogin() != 1) {
            m_impl->RaiseNotice(NoticeKind::LoginLost);
            return {};
        }
        Bytes fresh = LoginToken();
        if (!fresh.empty()) {
            // Replace the token we appended; never overwrite an argument of the caller's.
            if (appended && items.size() > 1)
                items.back() = fresh;
            else
                items.push_back(fresh);
        }
        answer = send(items, timeout);
        // No second re-login; but a repeat that lapsed again or lacks the right is a failure, not data that a
        // command would read as a number.
        if (answer == Wire().loginLost || answer == Wire().noRight) return {};
    }

    ItemList announced;
    if (ParseItems(answer, announced) && announced.size() == 3 && ItemTextBytes(announced[0]) == Wire().splitTransfer) {
        Bytes collected;
        while (true) {
            ItemList request{TextItem(kSplitTransferName), announced[1], announced[2]};
            if (Bytes t = LoginToken(); !t.empty()) request.push_back(t);
            ItemList part;
            if (!ParseItems(send(request, kSplitPartTimeoutMs), part) || part.size() != 2) break;
            if (collected.size() + part[0].size() > kMaxSplitTransferBytes) {
                collected.clear();
                break;
            }
            collected += part[0];
            if (ItemInt(part[1]) != 0) break;
        }
        answer = DecompressFrame(collected);
    }
    return answer;
}

void ServerLink::ClearLoginToken() {
    std::lock_guard lock(m_impl->loginMutex);
    m_impl->token.clear();
}

void ServerLink::SetLogin(const StoredLogin& login, const Bytes& token) {
    std::lock_guard lock(m_impl->loginMutex);
    m_impl->storedLogin = login;
    m_impl->token = token;
}

StoredLogin ServerLink::GetStoredLogin() const {
    std::lock_guard lock(m_impl->loginMutex);
    return m_impl->storedLogin;
}

Bytes ServerLink::LoginToken() const {
    std::lock_guard lock(m_impl->loginMutex);
    return m_impl->token;
}

void ServerLink::Close() {
    std::lock_guard lock(m_impl->connectMutex);
    m_impl->client->Stop();
}

}  // namespace qmesh::link
