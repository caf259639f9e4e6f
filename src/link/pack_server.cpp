#include "link/pack_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "link/pack_socket.h"

namespace qmesh::link {

namespace {

// Set on a server's accept and connection threads, so that Stop can tell it runs on one of them.
thread_local const void* t_serverThreadOwner = nullptr;

std::string ErrnoText(const std::string& what) {
    const int code = errno;
    return what + ": " + std::strerror(code);
}

// One accepted socket. The descriptor lives exactly as long as the object, so whoever holds a reference (the
// connection's thread, a sender, a disconnecting caller) may shut it down or write to it without racing a close.
struct Connection {
    Connection(PackServer::ConnectionId connectionId, int socket) : id(connectionId), fd(socket) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Stops further receive handler calls and wakes the connection's thread.
    void Close() {
        closing = true;
        ::shutdown(fd, SHUT_RDWR);
    }

    const PackServer::ConnectionId id;
    const int fd;
    std::mutex sendMutex;  // one packet on the wire at a time
    std::atomic<bool> closing{false};
};

}  // namespace

struct PackServer::Impl {
    ReceiveHandler onReceive;
    CloseHandler onClose;
    uint32_t maxBody = kMaxPackBody;

    std::mutex lifecycleMutex;  // Listen and Stop from outside the server's threads; held across the joins
    std::mutex mutex;           // everything below; never held across a handler call or a join
    int listenFd = -1;
    int wakeRead = -1;  // a byte on this pipe ends the accept thread
    int wakeWrite = -1;
    uint16_t port = 0;
    bool listening = false;  // from Listen until the Stop that joins everything
    bool stopping = false;
    ConnectionId nextId = 1;
    std::map<ConnectionId, std::shared_ptr<Connection>> live;  // connections that Send and Disconnect reach
    std::map<ConnectionId, std::thread> threads;               // connection threads not joined yet
    std::vector<ConnectionId> finished;                        // threads past their last handler call
    std::thread acceptor;

    bool OnServerThread() const { return t_serverThreadOwner == this; }

    std::shared_ptr<Connection> Find(ConnectionId id) {
        std::lock_guard lock(mutex);
        const auto it = live.find(id);
        return it == live.end() ? nullptr : it->second;
    }

    // Ends the accept thread and every connection without waiting for them.
    void RequestStop() {
        std::lock_guard lock(mutex);
        if (!listening) {
            return;
        }
        stopping = true;
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &wake, 1);
        for (auto& entry : live) {
            entry.second->Close();
        }
    }

    // Joins the threads of connections that have ended (called by the accept thread as connections come).
    void JoinFinished() {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            for (ConnectionId id : finished) {
                const auto it = threads.find(id);
                if (it != threads.end()) {
                    done.push_back(std::move(it->second));
                    threads.erase(it);
                }
            }
            finished.clear();
        }
        for (std::thread& thread : done) {
            thread.join();
        }
    }

    void Accept(int socket) {
        const int fd = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd wait{wakeRead, POLLIN, 0};
                ::poll(&wait, 1, 100);  // out of resources: do not spin, retry shortly
            }
            return;
        }
        detail::SetNoDelay(fd);
        std::lock_guard lock(mutex);
        auto connection = std::make_shared<Connection>(nextId, fd);
        if (stopping) {
            return;  // the connection closes with its last reference
        }
        try {
            threads.emplace(connection->id, std::thread(&Impl::ConnectionLoop, this, connection));
        } catch (const std::system_error&) {
            return;
        }
        live.emplace(connection->id, connection);
        ++nextId;
    }

    void AcceptLoop(int socket, int wake) {
        t_serverThreadOwner = this;
        for (;;) {
            pollfd waitFor[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
            const int ready = ::poll(waitFor, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || waitFor[1].revents != 0) {
                return;
            }
            if (waitFor[0].revents != 0) {
                Accept(socket);
            }
            JoinFinished();
        }
    }

    void ConnectionLoop(std::shared_ptr<Connection> connection) {
        t_serverThreadOwner = this;
        PackDecoder decoder(maxBody);
        std::vector<char> chunk(detail::kReceiveChunk);
        std::vector<Bytes> bodies;
        bool framingOk = true;
        while (framingOk && !connection->closing) {
            const ssize_t received = ::recv(connection->fd, chunk.data(), chunk.size(), 0);
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received <= 0) {
                break;
            }
            // Bodies completed before a framing error are still handed over; then the connection is dropped.
            framingOk = decoder.Feed(std::string_view(chunk.data(), size_t(received)), bodies);
            for (Bytes& body : bodies) {
                if (connection->closing) {
                    break;
                }
                if (onReceive) {
                    onReceive(connection->id, std::move(body));
                }
            }
            bodies.clear();
        }
        connection->Close();
        {
            std::lock_guard lock(mutex);
            live.erase(connection->id);
        }
        if (onClose) {
            onClose(connection->id);
        }
        std::lock_guard lock(mutex);
        finished.push_back(connection->id);
    }
};

PackServer::PackServer(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->onReceive = std::move(onReceive);
    m_impl->onClose = std::move(onClose);
    m_impl->maxBody = maxBody;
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
    sockaddr_in local{};
    if (!detail::ResolveIpv4(address, port, true, local, &errorText)) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        errorText = ErrnoText("socket");
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    socklen_t boundSize = sizeof bound;
    int wake[2] = {-1, -1};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int code = errno;
        errorText = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(code);
    } else if (::listen(fd, SOMAXCONN) != 0) {
        errorText = ErrnoText("listen");
    } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) {
        errorText = ErrnoText("getsockname");
    } else if (::pipe2(wake, O_CLOEXEC) != 0) {
        errorText = ErrnoText("pipe");
    } else {
        std::lock_guard lock(impl.mutex);
        impl.listenFd = fd;
        impl.wakeRead = wake[0];
        impl.wakeWrite = wake[1];
        impl.port = ntohs(bound.sin_port);
        impl.listening = true;
        impl.stopping = false;
        try {
            impl.acceptor = std::thread(&Impl::AcceptLoop, &impl, fd, wake[0]);
            return true;
        } catch (const std::system_error& failure) {
            errorText = std::string("thread: ") + failure.what();
            impl.listening = false;
            impl.listenFd = impl.wakeRead = impl.wakeWrite = -1;
            impl.port = 0;
            ::close(wake[0]);
            ::close(wake[1]);
        }
    }
    ::close(fd);
    return false;
}

uint16_t PackServer::Port() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->port;
}

bool PackServer::Send(ConnectionId id, std::string_view body) {
    if (body.empty() || body.size() > m_impl->maxBody || body.size() > kMaxPackBody) {
        return false;
    }
    const std::shared_ptr<Connection> connection = m_impl->Find(id);
    if (!connection) {
        return false;
    }
    std::lock_guard sendLock(connection->sendMutex);
    if (connection->closing) {
        return false;
    }
    if (!detail::WritePacket(connection->fd, body)) {
        connection->Close();  // a packet cut short leaves the stream out of step
        return false;
    }
    return true;
}

void PackServer::Disconnect(ConnectionId id) {
    if (const std::shared_ptr<Connection> connection = m_impl->Find(id)) {
        connection->Close();
    }
}

void PackServer::Stop() {
    Impl& impl = *m_impl;
    if (impl.OnServerThread()) {
        // Inside a handler: close everything now; the joins wait for a Stop from outside or the destructor.
        impl.RequestStop();
        return;
    }
    std::lock_guard lifecycle(impl.lifecycleMutex);
    impl.RequestStop();
    if (impl.acceptor.joinable()) {
        impl.acceptor.join();
    }
    // No thread is added once the accept thread has ended.
    std::map<ConnectionId, std::thread> threads;
    {
        std::lock_guard lock(impl.mutex);
        threads.swap(impl.threads);
    }
    for (auto& entry : threads) {
        entry.second.join();
    }
    std::lock_guard lock(impl.mutex);
    impl.finished.clear();
    for (int* fd : {&impl.listenFd, &impl.wakeRead, &impl.wakeWrite}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    impl.port = 0;
    impl.listening = false;
    impl.stopping = false;
}

}  // namespace qmesh::link
