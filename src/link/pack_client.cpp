#include "link/pack_client.h"

#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "link/pack_socket.h"

namespace qmesh::link {

namespace {

// Set on a client's receive thread, so that Start and Stop can tell they run on it: a thread cannot join itself.
thread_local const void* t_receiveThreadOwner = nullptr;

// Connects a non-blocking socket within the time-out, then makes it blocking again. -1 on failure, with the
// reason in `error`.
int ConnectIpv4(const sockaddr_in& target, int timeoutMs, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const auto fail = [fd, &error](const char* reason) {
        error = reason ? reason : std::strerror(errno);
        ::close(fd);
        return -1;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) {
            return fail(nullptr);  // refused at once (ECONNREFUSED and the like)
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return fail("connect timed out");
            }
            pollfd waitFor{fd, POLLOUT, 0};
            const int ready = ::poll(&waitFor, 1, int(left.count()));
            if (ready > 0) {
                break;
            }
            if (ready < 0 && errno != EINTR) {
                return fail(nullptr);
            }
        }
        int result = 0;
        socklen_t size = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0 || result != 0) {
            if (result != 0) errno = result;
            return fail(nullptr);
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(nullptr);
    }
    return fd;
}

// getaddrinfo has no time-out of its own: a host name is looked up on a thread of its own, and the caller stops
// waiting at the time-out (the lookup then finishes by itself and its result is dropped).
bool ResolveWithin(const std::string& address, uint16_t port, int timeoutMs, sockaddr_in& target, std::string& error) {
    in_addr numeric{};
    if (::inet_pton(AF_INET, address.c_str(), &numeric) == 1) {
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr = numeric;
        return true;
    }
    struct Lookup {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool ok = false;
        sockaddr_in target{};
        std::string error;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, address, port] {
            sockaddr_in found{};
            std::string reason;
            const bool ok = detail::ResolveIpv4(address, port, false, found, &reason);
            std::lock_guard lock(lookup->mutex);
            lookup->done = true;
            lookup->ok = ok;
            lookup->target = found;
            lookup->error = std::move(reason);
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        error = "cannot start the host lookup";
        return false;
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->done; })) {
        error = "the host lookup of \"" + address + "\" timed out";
        return false;
    }
    if (!lookup->ok) {
        error = lookup->error;
        return false;
    }
    target = lookup->target;
    return true;
}

}  // namespace

// Lock order: lifecycleMutex, then sendMutex, then stateMutex. The receive thread takes only stateMutex, so
// joining it while holding the other two is safe.
struct PackClient::Impl {
    ReceiveHandler onReceive;
    CloseHandler onClose;
    uint32_t maxBody;

    std::mutex lifecycleMutex;  // Start and Stop from outside the receive thread; held across connect and join
    std::mutex sendMutex;       // one packet on the wire at a time; the fd is not closed while it is held
    std::mutex stateMutex;      // the fields below; held only briefly, never across a handler call
    int fd = -1;                // open from Start until Reap (after the receive thread has been joined)
    bool started = false;
    bool stopping = false;
    std::thread receiver;

    bool OnReceiveThread() const { return t_receiveThreadOwner == this; }

    bool Stopping() {
        std::lock_guard lock(stateMutex);
        return stopping;
    }

    // Ends the connection without waiting: the receive thread sees end of stream and finishes by itself.
    void RequestClose() {
        std::lock_guard lock(stateMutex);
        started = false;
        stopping = true;
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

    // Joins a finished or stopping receive thread and closes its socket. Needs lifecycleMutex; never on the
    // receive thread.
    void Reap() {
        if (receiver.joinable()) {
            receiver.join();
        }
        std::lock_guard sendLock(sendMutex);
        std::lock_guard lock(stateMutex);
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    void ReceiveLoop(int socket) {
        t_receiveThreadOwner = this;
        PackDecoder decoder(maxBody);
        std::vector<char> chunk(detail::kReceiveChunk);
        std::vector<Bytes> bodies;
        bool framingOk = true;
        while (framingOk && !Stopping()) {
            const ssize_t received = ::recv(socket, chunk.data(), chunk.size(), 0);
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received <= 0) {
                break;  // closed by the peer, by Stop, or broken
            }
            // Bodies completed before a framing error are still handed over; then the connection ends.
            framingOk = decoder.Feed(std::string_view(chunk.data(), size_t(received)), bodies);
            for (Bytes& body : bodies) {
                if (Stopping()) {
                    break;
                }
                if (onReceive) {
                    onReceive(std::move(body));
                }
            }
            bodies.clear();
        }
        {
            std::lock_guard lock(stateMutex);
            started = false;
            ::shutdown(socket, SHUT_RDWR);  // pending sends fail, the peer sees the close
        }
        if (onClose) {
            onClose();
        }
    }
};

PackClient::PackClient(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->onReceive = std::move(onReceive);
    m_impl->onClose = std::move(onClose);
    m_impl->maxBody = maxBody;
}

PackClient::~PackClient() { Stop(); }

bool PackClient::Start(const std::string& address, uint16_t port, int connectTimeoutMs, std::string* error) {
    Impl& impl = *m_impl;
    std::string reason;
    const auto failWith = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    if (impl.OnReceiveThread()) {
        return failWith("started from its own receive thread");  // the old thread would have to join itself
    }
    std::lock_guard lifecycle(impl.lifecycleMutex);
    {
        std::lock_guard lock(impl.stateMutex);
        if (impl.started) {
            return failWith("already connected");
        }
    }
    impl.Reap();  // the previous connection, lost or stopped
    // The host lookup and the connect share the time-out.
    const int timeoutMs = connectTimeoutMs > 0 ? connectTimeoutMs : 5000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in target{};
    if (!ResolveWithin(address, port, timeoutMs, target, reason)) {
        return failWith(reason);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int fd = ConnectIpv4(target, std::max<int>(int(left.count()), 1), reason);
    if (fd < 0) {
        return failWith(reason);
    }
    detail::SetNoDelay(fd);
    {
        std::lock_guard lock(impl.stateMutex);
        impl.fd = fd;
        impl.started = true;
        impl.stopping = false;
    }
    try {
        impl.receiver = std::thread(&Impl::ReceiveLoop, &impl, fd);
    } catch (const std::system_error&) {
        std::lock_guard lock(impl.stateMutex);
        impl.started = false;
        impl.fd = -1;
        ::close(fd);
        return failWith("cannot start the receive thread");
    }
    return true;
}

bool PackClient::HasStarted() const {
    std::lock_guard lock(m_impl->stateMutex);
    return m_impl->started;
}

bool PackClient::Send(std::string_view body, int timeoutMs) {
    Impl& impl = *m_impl;
    if (body.empty() || body.size() > impl.maxBody || body.size() > kMaxPackBody) {
        return false;
    }
    std::lock_guard sendLock(impl.sendMutex);
    int fd = -1;
    {
        std::lock_guard lock(impl.stateMutex);
        if (!impl.started) {
            return false;
        }
        fd = impl.fd;
    }
    if (!detail::WritePacket(fd, body, timeoutMs > 0 ? timeoutMs : kDefaultSendTimeoutMs)) {
        // A packet cut short leaves the stream out of step: end the connection (the receive thread reports it).
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    return true;
}

void PackClient::Stop() {
    Impl& impl = *m_impl;
    if (impl.OnReceiveThread()) {
        // Inside a handler: the thread ends after the handler returns; Start, Stop or the destructor joins it.
        impl.RequestClose();
        return;
    }
    std::lock_guard lifecycle(impl.lifecycleMutex);
    impl.RequestClose();
    impl.Reap();
}

}  // namespace qmesh::link
