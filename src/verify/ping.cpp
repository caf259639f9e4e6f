/*
 * Measures one ICMP round trip. PingMs resolves the host, opens whichever ICMP socket the system
 * grants, sends a single echo request and then reads packets until the matching reply arrives or
 * the deadline passes. Checksum and NextSequence prepare the request, and Socket closes the
 * descriptor on every return path. The sequence counter is the only state shared between calls,
 * and it is atomic.
 */
#include "verify/ping.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "verify/socks5_probe.h"

namespace qmesh::verify {
namespace {

// Internet checksum: the complement of the one's complement sum of big-endian 16-bit words. The
// words 0800 0000 0001 0002 add up to 0803 and give F7FC. The checksum field itself must be zero
// while this runs.
uint16_t Checksum(const unsigned char* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (size % 2) sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Sequence numbers tell our replies apart when several pings run at once.
uint16_t NextSequence() {
    static std::atomic<uint16_t> sequence{static_cast<uint16_t>(::getpid())};
    // Wraps from 65,535 to 0, which is harmless as only pings in flight at the same time must
    // differ.
    return sequence.fetch_add(1);
}

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

int PingMs(const std::string& host, int timeoutMs) {
    const std::string ip = ResolveIpv4Text(host);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &target.sin_addr) != 1) return 0;

    // The datagram socket needs no privilege where net.ipv4.ping_group_range allows it; the kernel then owns
    // the identifier. A raw socket needs CAP_NET_RAW and delivers the IP header with each reply.
    bool raw = false;
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    // Opened only when the datagram socket was refused; otherwise it holds -1, which the
    // destructor skips.
    Socket rawSocket(s.fd() < 0 ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP) : -1);
    const int fd = s.fd() >= 0 ? s.fd() : rawSocket.fd();
    if (fd < 0) return 0;
    raw = s.fd() < 0;

    const uint16_t id = static_cast<uint16_t>(::getpid());
    const uint16_t sequence = NextSequence();
    std::string packet(sizeof(icmphdr), '\0');
    packet += ip;  // the echo data: the host's address text
    // Taken after the append, because growing the string may move its buffer.
    auto* header = reinterpret_cast<icmphdr*>(packet.data());
    header->type = ICMP_ECHO;
    header->un.echo.id = htons(id);
    header->un.echo.sequence = htons(sequence);
    // Checksum works on big-endian words, so its result needs htons. It must follow all other
    // header fields, as it covers them.
    header->checksum = htons(Checksum(reinterpret_cast<const unsigned char*>(packet.data()), packet.size()));

    const auto start = std::chrono::steady_clock::now();
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0)
        return 0;
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    unsigned char reply[1500];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Recomputed on each round, so unrelated packets and interrupted waits cannot extend the
        // total beyond timeoutMs.
        if (left <= 0) return 0;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc != 1) return 0;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) continue;
        size_t offset = 0;
        if (raw) {
            if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
            // ihl counts 32-bit words: the usual 5 puts the ICMP header at byte 20.
            offset = static_cast<size_t>(reinterpret_cast<const iphdr*>(reply)->ihl) * 4;
        }
        if (static_cast<size_t>(n) < offset + sizeof(icmphdr)) continue;
        const auto* answer = reinterpret_cast<const icmphdr*>(reply + offset);
        if (answer->type != ICMP_ECHOREPLY || ntohs(answer->un.echo.sequence) != sequence) continue;
        // A raw socket also receives replies meant for other processes, hence the check of
        // identifier and sender. On the datagram socket the kernel has replaced our identifier, so
        // comparing it there would reject genuine replies.
        if (raw && (ntohs(answer->un.echo.id) != id || from.sin_addr.s_addr != target.sin_addr.s_addr)) continue;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace qmesh::verify
