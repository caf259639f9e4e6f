/*
 * Relays each accepted loopback connection through a Pipe: a reader and a writer thread per
 * direction, joined by a queue of chunks that carry the time they may leave. An acceptor thread
 * connects to the target, builds the Pipes and destroys them when the stop flag is set or the
 * lifetime is over. Pipes share that flag and the end time with the proxy and read its settings by
 * reference, so the proxy must outlive them.
 */
#include "netpeers/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmesh::netpeers {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

// One relayed connection: for each direction a reader that stamps what arrives and a writer that sends it once
// its time has come.
struct DelayProxy::Pipe {
    // What one recv returned. The due time is fixed on arrival, so time spent in the queue counts
    // towards the delay instead of adding to it.
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    struct Direction {
        int from = -1, to = -1;
        std::mutex mutex;
        std::condition_variable changed;
        // Read appends and Write takes from the front, both under the mutex. The delay is constant
        // and the clock never goes back, so due times never fall from front to back.
        std::deque<Chunk> chunks;
        bool ended = false;  // the reader saw the end (or an error)
    };

    // Takes over both sockets and closes them in the destructor. The threads start in the body,
    // after every member they use has been constructed.
    Pipe(int client, int server, const DelaySettings& settings, const std::atomic<bool>& stop, Clock::time_point end)
        : client(client), server(server), settings(settings), stop(stop), end(end) {
        up.from = client, up.to = server;
        down.from = server, down.to = client;
        for (Direction* d : {&up, &down}) {
            threads.emplace_back([this, d] { Read(*d); });
            threads.emplace_back([this, d] { Write(*d); });
        }
    }
    // Setting ended wakes the writers, and the shutdowns wake threads blocked on a socket. The
    // descriptors are closed only after the joins, because a closed number could be reused while a
    // thread still works on it.
    ~Pipe() {
        for (Direction* d : {&up, &down}) {
            std::lock_guard lock(d->mutex);
            d->ended = true;
            d->changed.notify_all();
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        for (std::thread& thread : threads) thread.join();
        ::close(client);
        ::close(server);
    }

    bool Stopping() const { return stop || Clock::now() >= end; }

    void Read(Direction& d) {
        std::vector<char> buffer(64 * 1024);
        while (!Stopping()) {
            pollfd p{d.from, POLLIN, 0};
            // A timeout gives 0 and an error -1; both go back to the loop condition, so a quiet
            // connection notices the stop within about 50 ms.
            if (::poll(&p, 1, 50) != 1) continue;
            const ssize_t n = ::recv(d.from, buffer.data(), buffer.size(), 0);
            // Zero is the sender's orderly end and a negative value an error; either way the
            // writer still delivers what is queued.
            if (n <= 0) break;
            std::lock_guard lock(d.mutex);
            d.chunks.push_back({Clock::now() + settings.oneWay, std::string(buffer.data(), static_cast<size_t>(n))});
            d.changed.notify_all();
        }
        std::lock_guard lock(d.mutex);
        d.ended = true;
        d.changed.notify_all();
    }

    void Write(Direction& d) {
        Clock::time_point sendable = Clock::now();  // the rate limit: when the next byte may go
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(d.mutex);
                // The timeout is needed because nothing signals the condition variable when the
                // lifetime runs out.
                d.changed.wait_for(lock, std::chrono::milliseconds(50),
                                   [&] { return !d.chunks.empty() || d.ended || Stopping(); });
                // Tested before the queue, so chunks still waiting at the stop are dropped.
                if (Stopping()) break;
                if (d.chunks.empty()) {
                    if (d.ended) break;
                    continue;
                }
                // Moved out so that the sleep and the send below run without the lock and Read can
                // go on queueing.
                chunk = std::move(d.chunks.front());
                d.chunks.pop_front();
            }
            std::this_thread::sleep_until(std::max(chunk.due, sendable));
            if (settings.bytesPerSecond > 0) {
                // At 1'000'000 bytes per second, a 50'000-byte chunk due at 125 ms moves sendable
                // to 175 ms; a next chunk due at 130 ms then waits until 175 ms. The product needs
                // 64 bits: a full 64 KiB read gives about 6.6e10.
                sendable = std::max(chunk.due, sendable) +
                           std::chrono::microseconds(static_cast<int64_t>(chunk.bytes.size()) * 1'000'000 /
                                                     settings.bytesPerSecond);
            }
            for (size_t sent = 0; sent < chunk.bytes.size();) {
                // send may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a
                // closed peer into an error instead of a SIGPIPE that would end the test process.
                const ssize_t n = ::send(d.to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<size_t>(n);
            }
        }
        ::shutdown(d.to, SHUT_WR);  // the end travels on as the peer's end
    }

    int client, server;
    const DelaySettings& settings;
    const std::atomic<bool>& stop;
    Clock::time_point end;
    Direction up, down;
    std::vector<std::thread> threads;
};

DelayProxy::DelayProxy(uint16_t targetPort, DelaySettings settings)
    : m_targetPort(targetPort), m_settings(settings), m_end(Clock::now() + settings.lifetime) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel choose; getsockname then tells which port it was.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("DelayProxy: cannot listen on loopback");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

DelayProxy::~DelayProxy() {
    // Must come before the join, which would otherwise last until the lifetime ends. Once the
    // acceptor is gone, no new Pipe can appear.
    m_stop = true;
    m_acceptor.join();
    std::lock_guard lock(m_mutex);
    m_pipes.clear();
    ::close(m_listener);
}

void DelayProxy::Accept() {
    while (!m_stop && Clock::now() < m_end) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Loopback(m_targetPort);
        // The client is already accepted here, so an unreachable target looks to it like a
        // connection that opens and then closes. Such attempts are not counted.
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            continue;
        }
        // Without TCP_NODELAY, small writes could be held back for an acknowledgement and add
        // delay beyond the configured one.
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++m_connections;
        std::lock_guard lock(m_mutex);
        m_pipes.push_back(std::make_unique<Pipe>(client, server, m_settings, m_stop, m_end));
    }
    // Past its lifetime: every connection closes now.
    std::lock_guard lock(m_mutex);
    // Destroying a Pipe joins its threads; doing so under m_mutex cannot deadlock, since those
    // threads never take it.
    m_pipes.clear();
}

}  // namespace qmesh::netpeers
