/*
 * Gives a non-blocking socket blocking calls with a time limit. Each operation tries the system
 * call first and turns to WaitFor only when the socket is not ready. The limit therefore applies
 * to each wait, not to a whole transfer. Connect must succeed before data can flow, and the object
 * owns the one descriptor until Close.
 */
#include "verify/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qmesh::verify {

// Also true on an error or hang-up, which poll reports unasked; the caller's next socket call then
// brings out the error.
bool TcpConnection::WaitFor(short events, int waitMs) {
    pollfd p{m_fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, waitMs);
    } while (rc < 0 && errno == EINTR);
    return rc == 1;
}

bool TcpConnection::Connect(const std::string& ipv4, int port, int waitMs) {
    // Lets one object be used for repeated attempts without leaking the previous descriptor.
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) return false;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS || !WaitFor(POLLOUT, waitMs)) {
        Close();
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A socket turns writable when the connect has failed as well; only SO_ERROR tells a refusal
    // from success.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        Close();
        return false;
    }
    return true;
}

bool TcpConnection::SendAll(std::string_view data, int waitMs) {
    if (m_fd < 0) return false;
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(POLLOUT, waitMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

long TcpConnection::ReceiveSome(char* buffer, size_t capacity, int waitMs) {
    if (m_fd < 0) return -1;
    while (true) {
        const ssize_t n = ::recv(m_fd, buffer, capacity, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(POLLIN, waitMs)) return -1;
    }
}

bool TcpConnection::ReceiveExact(size_t count, std::string* out, int waitMs) {
    char buffer[512];
    while (count > 0) {
        // Asks for no more than is still missing, so bytes of the next message stay in the socket.
        // After a failure `out` keeps what had arrived.
        const long n = ReceiveSome(buffer, std::min(count, sizeof buffer), waitMs);
        if (n <= 0) return false;
        out->append(buffer, static_cast<size_t>(n));
        count -= static_cast<size_t>(n);
    }
    return true;
}

void TcpConnection::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second Close, such as the destructor's, do nothing.
    m_fd = -1;
}

}  // namespace qmesh::verify
