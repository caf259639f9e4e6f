#pragma once
// Socket helpers shared by the PACK client and server (internal to link/, not part of its interface).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/pack_framing.h"

namespace qmesh::link::detail {

/// Resolves `address` (dotted IPv4 text or host name) to its first IPv4 socket address. With `passive`, an
/// empty address means every local address. False with an error text when nothing resolves.
inline bool ResolveIpv4(const std::string& address, uint16_t port, bool passive, sockaddr_in& out, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc =
        ::getaddrinfo(address.empty() && passive ? nullptr : address.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        if (error != nullptr) {
            *error = "cannot resolve \"" + address + "\": " + ::gai_strerror(rc);
        }
        return false;
    }
    std::memcpy(&out, found->ai_addr, sizeof out);
    ::freeaddrinfo(found);
    return true;
}

/// Turns off Nagle's algorithm: the exchange is request/answer, every packet should leave at once.
inline void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

/// Writes one packet, header then body, completely (partial writes are continued). False on any write error, or
/// when `timeoutMs` (when 0 or more) passes before the packet is out because the peer stopped reading; the stream
/// is then out of step and the caller must end the connection.
inline bool WritePacket(int fd, std::string_view body, int timeoutMs = -1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const int flags = MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
    Bytes header = PackHeader(uint32_t(body.size()));
    iovec parts[2] = {{header.data(), header.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    size_t remaining = header.size() + body.size();
    while (remaining > 0) {
        const ssize_t sent = ::sendmsg(fd, &message, flags);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && timeoutMs >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd writable{fd, POLLOUT, 0};
            if (left.count() <= 0 || (::poll(&writable, 1, int(left.count())) < 0 && errno != EINTR)) {
                return false;
            }
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        remaining -= size_t(sent);
        size_t advance = size_t(sent);
        while (advance > 0) {
            iovec& first = message.msg_iov[0];
            if (advance >= first.iov_len) {
                advance -= first.iov_len;
                ++message.msg_iov;
                --message.msg_iovlen;
            } else {
                first.iov_base = static_cast<char*>(first.iov_base) + advance;
                first.iov_len -= advance;
                advance = 0;
            }
        }
    }
    return true;
}

/// Bytes read per recv() call on a receive thread.
inline constexpr size_t kReceiveChunk = 64 * 1024;

}  // namespace qmesh::link::detail
