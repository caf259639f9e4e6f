#include "link/pack_server.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "link/pack_socket.h"

namespace qmesh::link {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Set on a server's loop and handler threads, so that Stop can tell it runs on one of them.
thread_local const void* t_serverThreadOwner = nullptr;
// The hand-over of the receive handler running on this thread, if any: Hold takes it.
thread_local std::function<void()>* t_pendingDone = nullptr;

constexpr auto kSweepInterval = std::chrono::milliseconds(100);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// A fixed set of threads running posted tasks in order.
class HandlerPool {
public:
    HandlerPool(size_t threads, const void* owner) {
        for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) {
            m_threads.emplace_back([this, owner] {
                t_serverThreadOwner = owner;
                Run();
            });
        }
    }
    ~HandlerPool() { Shutdown(); }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }

    // Runs what is queued, then ends the threads.
    void Shutdown() {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_ready.notify_all();
        for (auto& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        m_threads.clear();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_ending || !m_tasks.empty(); });
                if (m_tasks.empty()) {
                    return;
                }
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

// One accepted socket. Fields below the marker belong to the loop thread.
struct Connection {
    Connection(PackServer::ConnectionId connectionId, tcp::socket s, std::string peer, uint32_t maxBody)
        : id(connectionId), address(std::move(peer)), socket(std::move(s)), decoder(maxBody) {}

    const PackServer::ConnectionId id;
    const std::string address;
    const Clock::time_point acceptedAt = Clock::now();
    std::atomic<size_t> queuedBytes{0};  // counted by Send, released as packets leave
    std::atomic<bool> trusted{false};    // set by Trust from any thread

    // --- loop thread only ---
    tcp::socket socket;
    PackDecoder decoder;
    std::deque<Bytes> received;  // bodies waiting for their handler
    std::deque<std::shared_ptr<const Bytes>> outgoing;
    size_t writeOffset = 0;  // into outgoing.front()
    bool reading = false;
    bool writing = false;
    bool busy = false;  // a receive handler runs
    bool framingFailed = false;
    bool closed = false;
    bool closeHandled = false;
    Clock::time_point lastActivity = Clock::now();
    Clock::time_point lastWriteProgress = Clock::now();
    bool countedAtAddress = true;  // untrusted: counted against its address's cap
    bool owned = false;            // counted for `owner`
    std::string owner;
    size_t held = 0;  // bytes of an unfinished packet, counted in the total
    Clock::time_point packetStart;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace

struct PackServer::Impl {
    ReceiveHandler onReceive;
    CloseHandler onClose;
    uint32_t maxBody = kMaxPackBody;
    Limits limits;

    std::mutex lifecycleMutex;  // Listen and Stop from outside the server's threads

    mutable std::mutex mutex;  // everything in this block
    std::condition_variable allClosed;
    std::unordered_map<ConnectionId, ConnectionPtr> live;  // what Send, Disconnect and Trust reach
    size_t unfinished = 0;  // accepted connections whose close handler has not returned yet
    bool everythingClosed = false;  // Stop's request has reached the loop
    uint16_t port = 0;
    bool listening = false;

    std::atomic<uint64_t> refused{0};

    // --- owned by Listen/Stop; used by the loop ---
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> sweepTimer;
    std::unique_ptr<asio::steady_timer> acceptTimer;
    std::unique_ptr<HandlerPool> pool;
    std::thread loop;

    // --- loop thread only ---
    bool stopping = false;
    ConnectionId nextId = 1;
    std::map<std::string, size_t> perAddress;  // untrusted connections by address
    std::map<std::string, std::deque<ConnectionPtr>> perOwner;  // trusted ones by owner, oldest first
    size_t trustedCount = 0;
    size_t heldTotal = 0;  // bytes of unfinished packets
    std::deque<ConnectionPtr> untrusted;  // in the order they were accepted; closed and trusted ones are pruned
    std::vector<char> readBuffer = std::vector<char>(detail::kReceiveChunk);

    bool OnServerThread() const { return t_serverThreadOwner == this; }

    ConnectionPtr Find(ConnectionId id) const {
        std::lock_guard lock(mutex);
        const auto it = live.find(id);
        return it == live.end() ? nullptr : it->second;
    }

    uint32_t BodyLimit(bool trusted) const {
        return trusted || limits.maxBodyUntrusted == 0 ? maxBody : std::min(maxBody, limits.maxBodyUntrusted);
    }

    // ---- accepting ----

    void AcceptNext() {
        if (stopping) return;
        acceptor->async_accept([this](const asio::error_code& error, tcp::socket socket) {
            if (stopping) return;
            if (error) {
                if (error == asio::error::operation_aborted) return;
                // Out of descriptors or memory: do not spin, try again shortly.
                acceptTimer->expires_after(kAcceptRetry);
                acceptTimer->async_wait([this](const asio::error_code& e) {
                    if (!e) AcceptNext();
                });
                return;
            }
            Admit(std::move(socket));
            AcceptNext();
        });
    }

    void Tell(const std::string& address, const std::string& event) {
        if (!limits.onLimit) return;
        try {
            limits.onLimit(address, event);
        } catch (...) {
        }
    }

    static std::string CapText(size_t count, const char* what) {
        return "the cap of " + std::to_string(count) + " " + what;
    }

    void Admit(tcp::socket socket) {
        asio::error_code error;
        const auto peer = socket.remote_endpoint(error);
        if (error) return;  // already gone
        // An IPv4 client of a dual-stack listener is known by its IPv4 address (limits, logs).
        const asio::ip::address ip = peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                                         ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped,
                                                                                        peer.address().to_v6()))
                                         : peer.address();
        std::string address = ip.to_string();
        size_t total = 0;
        {
            std::lock_guard lock(mutex);
            total = live.size();
        }
        auto refuse = [&](const std::string& cap) {
            ++refused;
            socket.close(error);  // refused: the peer sees the connection end at once
            Tell(address, "refused at " + cap);
        };
        const auto known = perAddress.find(address);
        const size_t fromAddress = known == perAddress.end() ? 0 : known->second;
        if (limits.maxConnectionsPerAddress != 0 && fromAddress >= limits.maxConnectionsPerAddress) {
            const std::string cap = CapText(limits.maxConnectionsPerAddress, "connections per address before a login");
            if (!limits.displaceUntrusted || !DisplaceOldestUntrusted(&address, cap)) return refuse(cap);
            total -= 1;
        }
        // Room above the cap for connections that come to log in (see Limits).
        const size_t room = limits.displaceUntrusted ? limits.loginHeadroom : 0;
        if (limits.maxConnections != 0 && total >= limits.maxConnections + room) {
            const std::string cap = CapText(limits.maxConnections, "connections");
            if (!limits.displaceUntrusted || !DisplaceOldestUntrusted(nullptr, cap)) return refuse(cap);
        }
        socket.non_blocking(true, error);
        detail::SetNoDelay(socket.native_handle());
        if (limits.sendBufferBytes > 0) socket.set_option(asio::socket_base::send_buffer_size(limits.sendBufferBytes), error);
        ConnectionPtr connection;
        try {
            connection = std::make_shared<Connection>(nextId++, std::move(socket), address, BodyLimit(false));
            std::lock_guard lock(mutex);
            live.emplace(connection->id, connection);
            ++unfinished;
        } catch (const std::bad_alloc&) {
            return;  // the socket closes with the connection object
        }
        ++perAddress[address];
        try {
            untrusted.push_back(connection);
        } catch (const std::bad_alloc&) {
            return Close(connection);
        }
        StartRead(connection);
    }

    // Strangers who never log in must not keep operators out: the one waiting longest (of `address` when given)
    // makes room. One whose request is being worked on (a login being checked) keeps its place.
    bool DisplaceOldestUntrusted(const std::string* address, const std::string& cap) {
        PruneUntrusted();
        for (auto it = untrusted.begin(); it != untrusted.end(); ++it) {
            const ConnectionPtr candidate = *it;
            if (candidate->busy || (address && candidate->address != *address)) continue;
            untrusted.erase(it);
            ++refused;
            Tell(candidate->address, "displaced at " + cap);
            Close(candidate);
            return true;
        }
        return false;
    }

    void PruneUntrusted() {
        std::erase_if(untrusted, [](const ConnectionPtr& c) { return c->closed || c->trusted; });
    }

    // On the loop thread after Trust: the connection leaves its address's count and joins its owner's.
    void Adopt(const ConnectionPtr& c, const std::string& owner) {
        if (c->closed) return;
        c->decoder.SetMaxBody(BodyLimit(true));
        const bool newlyTrusted = c->countedAtAddress;
        if (c->countedAtAddress) {
            c->countedAtAddress = false;
            auto it = perAddress.find(c->address);
            if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
            ++trustedCount;
        }
        if (c->owned && c->owner == owner) return;
        Disown(c);
        c->owner = owner;
        c->owned = true;
        auto& mine = perOwner[owner];
        mine.push_back(c);
        if (!owner.empty() && limits.maxConnectionsPerOwner != 0 && mine.size() > limits.maxConnectionsPerOwner) {
            // One account's flood costs that account: its oldest connection goes first.
            const ConnectionPtr oldest = mine.front();
            Tell(oldest->address, "displaced at " + CapText(limits.maxConnectionsPerOwner, "connections per account"));
            Close(oldest);
        }
        if (!newlyTrusted || c->closed || limits.maxConnections == 0 || trustedCount <= limits.maxConnections) return;
        // Over the total cap: the owner holding the most gives up its oldest connection, unless this one's owner
        // holds as many.
        std::deque<ConnectionPtr>* most = nullptr;
        for (auto& [name, list] : perOwner)
            if (!name.empty() && (!most || list.size() > most->size())) most = &list;
        const std::string cap = CapText(limits.maxConnections, "connections");
        const size_t held = perOwner.count(owner) ? perOwner[owner].size() : 0;
        if (most && most->size() > held) {
            const ConnectionPtr oldest = most->front();
            Tell(oldest->address, "displaced at " + cap);
            Close(oldest);
        } else {
            ++refused;
            Tell(c->address, "refused after its login at " + cap);
            Close(c);
        }
    }

    void Disown(const ConnectionPtr& c) {
        if (!c->owned) return;
        c->owned = false;
        auto it = perOwner.find(c->owner);
        if (it == perOwner.end()) return;
        std::erase(it->second, c);
        if (it->second.empty()) perOwner.erase(it);
    }

    // ---- unfinished packets ----

    void NoteHeld(const ConnectionPtr& c, bool bodiesDone, Clock::time_point now) {
        const size_t held = c->decoder.HeldBytes();
        if (c->decoder.InPacket() && (c->held == 0 || bodiesDone)) c->packetStart = now;
        heldTotal = heldTotal - c->held + held;
        c->held = held;
        if (limits.receiveMemory == 0 || heldTotal <= limits.receiveMemory) return;
        // Over the total: the unfinished packets that began first go until the rest fits.
        std::vector<ConnectionPtr> holders;
        {
            std::lock_guard lock(mutex);
            for (auto& entry : live)
                if (entry.second->held > 0) holders.push_back(entry.second);
        }
        std::sort(holders.begin(), holders.end(),
                  [](const ConnectionPtr& a, const ConnectionPtr& b) { return a->packetStart < b->packetStart; });
        const std::string cap = CapText(limits.receiveMemory, "bytes of unfinished packets");
        for (const ConnectionPtr& holder : holders) {
            if (heldTotal <= limits.receiveMemory) break;
            Tell(holder->address, "closed at " + cap);
            Close(holder);
        }
    }

    // ---- reading and handing over ----

    void StartRead(const ConnectionPtr& c) {
        if (c->closed || c->reading || c->busy || c->writing || !c->outgoing.empty() || !c->received.empty()) return;
        if (c->framingFailed) return Close(c);
        c->reading = true;
        c->socket.async_wait(tcp::socket::wait_read, [this, c](const asio::error_code& error) {
            c->reading = false;
            if (c->closed) return FinishClose(c);
            if (error) return Close(c);
            ReadAvailable(c);
        });
    }

    void ReadAvailable(const ConnectionPtr& c) {
        asio::error_code error;
        const size_t count = c->socket.read_some(asio::buffer(readBuffer), error);
        if (error == asio::error::would_block || error == asio::error::try_again) return StartRead(c);
        if (error || count == 0) return Close(c);
        const auto now = Clock::now();
        c->lastActivity = now;
        std::vector<Bytes> bodies;
        try {
            // Bodies completed before a framing error are still handed over; then the connection is dropped.
            c->framingFailed = !c->decoder.Feed(std::string_view(readBuffer.data(), count), bodies);
            for (Bytes& body : bodies) c->received.push_back(std::move(body));
        } catch (const std::bad_alloc&) {
            return Close(c);
        }
        NoteHeld(c, !bodies.empty(), now);
        if (c->closed) return FinishClose(c);
        Pump(c);
    }

    // Hands the next body to a handler thread, or goes back to reading when nothing waits.
    void Pump(const ConnectionPtr& c) {
        if (c->closed || c->busy || c->writing || !c->outgoing.empty()) return;
        if (c->received.empty()) return StartRead(c);
        auto body = std::make_shared<Bytes>(std::move(c->received.front()));
        c->received.pop_front();
        c->busy = true;
        pool->Post([this, c, body] {
            std::function<void()> done = [this, c] {
                asio::post(*io, [this, c] {
                    c->busy = false;
                    if (c->closed) return FinishClose(c);
                    c->lastActivity = Clock::now();
                    Pump(c);
                });
            };
            t_pendingDone = &done;
            try {
                if (onReceive) onReceive(c->id, std::move(*body));
            } catch (...) {
                // A handler that fails (out of memory included) costs its connection, never the process.
                asio::post(*io, [this, c] { Close(c); });
            }
            t_pendingDone = nullptr;
            if (done) done();  // not taken by Hold
        });
    }

    // ---- writing ----

    void Enqueue(const ConnectionPtr& c, std::shared_ptr<const Bytes> packet) {
        if (c->closed) {
            c->queuedBytes -= packet->size();
            return;
        }
        c->outgoing.push_back(std::move(packet));
        if (!c->writing) StartWrite(c);
    }

    void StartWrite(const ConnectionPtr& c) {
        if (c->closed || c->outgoing.empty()) return;
        c->writing = true;
        c->lastWriteProgress = Clock::now();
        const std::shared_ptr<const Bytes> packet = c->outgoing.front();
        c->socket.async_write_some(
            asio::buffer(packet->data() + c->writeOffset, packet->size() - c->writeOffset),
            [this, c, packet](const asio::error_code& error, size_t written) {
                c->writing = false;
                if (c->closed) return FinishClose(c);
                if (error) return Close(c);
                const auto now = Clock::now();
                c->lastWriteProgress = c->lastActivity = now;
                c->writeOffset += written;
                if (c->writeOffset == packet->size()) {
                    c->outgoing.pop_front();
                    c->writeOffset = 0;
                    c->queuedBytes -= packet->size();
                }
                if (!c->outgoing.empty()) return StartWrite(c);
                Pump(c);
            });
    }

    // ---- closing ----

    void Close(const ConnectionPtr& c) {
        if (c->closed) return;
        c->closed = true;
        {
            std::lock_guard lock(mutex);
            live.erase(c->id);
        }
        if (c->countedAtAddress) {
            c->countedAtAddress = false;
            auto it = perAddress.find(c->address);
            if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
        } else {
            --trustedCount;
        }
        Disown(c);
        heldTotal -= c->held;
        c->held = 0;
        c->decoder = PackDecoder(0);  // its buffer goes now, not when the last handler lets go of the connection
        asio::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);  // pending operations end with operation_aborted
        for (const auto& packet : c->outgoing) c->queuedBytes -= packet->size();
        c->outgoing.clear();
        c->received.clear();
        FinishClose(c);
    }

    // Runs the close handler once nothing of the connection is in flight any more.
    void FinishClose(const ConnectionPtr& c) {
        if (!c->closed || c->closeHandled || c->busy || c->reading || c->writing) return;
        c->closeHandled = true;
        pool->Post([this, id = c->id] {
            try {
                if (onClose) onClose(id);
            } catch (...) {
            }
            std::lock_guard lock(mutex);
            --unfinished;
            allClosed.notify_all();
        });
    }

    void CloseEverything() {
        stopping = true;
        {
            std::lock_guard lock(mutex);
            everythingClosed = true;
        }
        asio::error_code ignored;
        acceptor->close(ignored);
        acceptTimer->cancel();
        sweepTimer->cancel();
        std::vector<ConnectionPtr> all;
        {
            std::lock_guard lock(mutex);
            for (auto& entry : live) all.push_back(entry.second);
        }
        for (auto& c : all) Close(c);
        std::lock_guard lock(mutex);
        allClosed.notify_all();
    }

    // ---- time-outs ----

    void ScheduleSweep() {
        if (limits.idleUntrusted.count() == 0 && limits.idleTrusted.count() == 0 && limits.sendTimeout.count() == 0 &&
            limits.untrustedDeadline.count() == 0 && !limits.displaceUntrusted && limits.packetDeadline.count() == 0)
            return;
        sweepTimer->expires_after(kSweepInterval);
        sweepTimer->async_wait([this](const asio::error_code& error) {
            if (error || stopping) return;
            Sweep();
            ScheduleSweep();
        });
    }

    void Sweep() {
        const auto now = Clock::now();
        PruneUntrusted();
        if (limits.untrustedDeadline.count() > 0) {
            // In the order of acceptance: the first one within its deadline ends the search.
            while (!untrusted.empty() && now - untrusted.front()->acceptedAt > limits.untrustedDeadline) {
                const ConnectionPtr late = untrusted.front();
                untrusted.pop_front();
                Close(late);
            }
        }
        std::vector<ConnectionPtr> all;
        {
            std::lock_guard lock(mutex);
            for (auto& entry : live) all.push_back(entry.second);
        }
        for (auto& c : all) {
            if (c->closed) continue;
            if (c->writing || !c->outgoing.empty()) {
                if (limits.sendTimeout.count() > 0 && now - c->lastWriteProgress > limits.sendTimeout) Close(c);
                continue;
            }
            if (c->busy) continue;  // its request is being worked on
            if (limits.packetDeadline.count() > 0 && c->held > 0 && now - c->packetStart > limits.packetDeadline) {
                Tell(c->address, "closed: a packet unfinished " + std::to_string(limits.packetDeadline.count()) +
                                     " ms after its first byte");
                Close(c);
                continue;
            }
            const auto idle = c->trusted ? limits.idleTrusted : limits.idleUntrusted;
            if (idle.count() > 0 && now - c->lastActivity > idle) Close(c);
        }
    }

    // Ends the loop thread and the pool; called by Stop from outside once every connection is finished.
    void Teardown() {
        if (loop.joinable()) {
            io->stop();
            loop.join();
        }
        if (pool) pool->Shutdown();
        acceptor.reset();
        sweepTimer.reset();
        acceptTimer.reset();
        pool.reset();
        io.reset();
        perAddress.clear();
        perOwner.clear();
        trustedCount = 0;
        heldTotal = 0;
        untrusted.clear();
        stopping = false;
        std::lock_guard lock(mutex);
        port = 0;
        listening = false;
        everythingClosed = false;
    }
};

PackServer::PackServer(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody)
    : PackServer(std::move(onReceive), std::move(onClose), maxBody, Limits{}) {}

PackServer::PackServer(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody, Limits limits)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->onReceive = std::move(onReceive);
    m_impl->onClose = std::move(onClose);
    m_impl->maxBody = std::min(maxBody, kMaxPackBody);
    m_impl->limits = limits;
}

PackServer::~PackServer() { Stop(); }

bool PackServer::Listen(const std::string& address, uint16_t port, std::string* error) {
    std::string ignored;
    std::string& errorText = error != nullptr ? *error : ignored;
    Impl& impl = *m_impl;
    if (impl.OnServerThread()) {
        errorText = "Listen called from the server's own thread";
        return false;
    }
    std::lock_guard lifecycle(impl.lifecycleMutex);
    {
        std::lock_guard lock(impl.mutex);
        if (impl.listening) {
            errorText = "already listening";
            return false;
        }
    }
    // An address literal, IPv4 or IPv6, is taken as it is; a host name resolves to its first IPv4 address.
    asio::error_code notLiteral;
    asio::ip::address ip = address.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                           : asio::ip::make_address(address, notLiteral);
    if (notLiteral) {
        sockaddr_in local{};
        if (!detail::ResolveIpv4(address, port, true, local, &errorText)) return false;
        ip = asio::ip::address_v4(ntohl(local.sin_addr.s_addr));
    }
    const tcp::endpoint endpoint(ip, port);
    try {
        impl.io = std::make_unique<asio::io_context>(1);
        auto acceptor = std::make_unique<tcp::acceptor>(*impl.io);
        acceptor->open(endpoint.protocol());
        // "::" means every address, IPv4 ones too, whatever the system's default for IPv6 sockets says.
        if (ip.is_v6() && ip.is_unspecified()) acceptor->set_option(asio::ip::v6_only(false));
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        impl.acceptor = std::move(acceptor);
    } catch (const std::system_error& failure) {
        errorText = "listen on " + address + ":" + std::to_string(port) + ": " + failure.code().message();
        impl.acceptor.reset();
        impl.io.reset();
        return false;
    }
    impl.sweepTimer = std::make_unique<asio::steady_timer>(*impl.io);
    impl.acceptTimer = std::make_unique<asio::steady_timer>(*impl.io);
    impl.pool = std::make_unique<HandlerPool>(impl.limits.handlerThreads, &impl);
    {
        std::lock_guard lock(impl.mutex);
        impl.port = impl.acceptor->local_endpoint().port();
        impl.listening = true;
    }
    impl.AcceptNext();
    impl.ScheduleSweep();
    impl.loop = std::thread([&impl] {
        t_serverThreadOwner = &impl;
        auto work = asio::make_work_guard(*impl.io);
        impl.io->run();
    });
    return true;
}

uint16_t PackServer::Port() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->port;
}

bool PackServer::Send(ConnectionId id, std::string_view body) {
    Impl& impl = *m_impl;
    if (body.empty() || body.size() > impl.maxBody) return false;
    if (!impl.Find(id)) return false;
    std::shared_ptr<Bytes> packet;
    try {
        packet = std::make_shared<Bytes>(PackHeader(uint32_t(body.size())));
        packet->append(body);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Found and posted under the lock, so that Stop cannot take the loop down in between.
    std::lock_guard lock(impl.mutex);
    const auto it = impl.live.find(id);
    if (it == impl.live.end()) return false;
    const ConnectionPtr connection = it->second;
    if (impl.limits.maxQueuedBytes != 0 && connection->queuedBytes + packet->size() > impl.limits.maxQueuedBytes) {
        // A client that does not read what it asked for.
        asio::post(*impl.io, [&impl, connection] { impl.Close(connection); });
        return false;
    }
    connection->queuedBytes += packet->size();
    asio::post(*impl.io, [&impl, connection, packet] { impl.Enqueue(connection, packet); });
    return true;
}

void PackServer::Disconnect(ConnectionId id) {
    Impl& impl = *m_impl;
    std::lock_guard lock(impl.mutex);
    const auto it = impl.live.find(id);
    if (it != impl.live.end()) asio::post(*impl.io, [&impl, connection = it->second] { impl.Close(connection); });
}

std::function<void()> PackServer::Hold() {
    if (t_pendingDone == nullptr || !*t_pendingDone) return [] {};
    std::function<void()> done = std::move(*t_pendingDone);
    *t_pendingDone = nullptr;
    return done;
}

void PackServer::Trust(ConnectionId id, std::string_view owner) {
    Impl& impl = *m_impl;
    std::lock_guard lock(impl.mutex);
    const auto it = impl.live.find(id);
    if (it == impl.live.end()) return;
    it->second->trusted = true;
    asio::post(*impl.io, [&impl, connection = it->second, name = std::string(owner)] { impl.Adopt(connection, name); });
}

bool PackServer::IsTrusted(ConnectionId id) const {
    const ConnectionPtr connection = m_impl->Find(id);
    return connection && connection->trusted;
}

std::string PackServer::PeerAddress(ConnectionId id) const {
    const ConnectionPtr connection = m_impl->Find(id);
    return connection ? connection->address : std::string();
}

size_t PackServer::ConnectionCount() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->live.size();
}

uint64_t PackServer::RefusedCount() const { return m_impl->refused; }

void PackServer::Stop() {
    Impl& impl = *m_impl;
    if (impl.OnServerThread()) {
        // Inside a handler: close everything now; the joins wait for a Stop from outside or the destructor.
        std::lock_guard lock(impl.mutex);
        if (impl.listening) asio::post(*impl.io, [&impl] { impl.CloseEverything(); });
        return;
    }
    std::lock_guard lifecycle(impl.lifecycleMutex);
    {
        std::lock_guard lock(impl.mutex);
        if (!impl.listening) return;
    }
    asio::post(*impl.io, [&impl] { impl.CloseEverything(); });
    {
        std::unique_lock lock(impl.mutex);
        impl.allClosed.wait(lock, [&] { return impl.everythingClosed && impl.unfinished == 0 && impl.live.empty(); });
    }
    impl.Teardown();
}

}  // namespace qmesh::link
