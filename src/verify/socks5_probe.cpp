/*
 * Checks a SOCKS5 proxy by asking a lookup service, through the proxy, which address the request
 * came from. Socks5Probe runs up to two passes, one per service, each on a new connection:
 * connect, Handshake, OpenTunnel, then HTTP request and answer over the same socket. The steps
 * must keep this order, and each must read its whole reply, since leftover bytes would be taken
 * for the start of the next one. A failure to reach or log in to the proxy ends the probe, while a
 * later failure lets the second service try.
 */
#include "verify/socks5_probe.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/text.h"
#include "verify/lookup_answers.h"
#include "verify/ping.h"
#include "verify/socket_io.h"

namespace qmesh::verify {
namespace {

// Each attempt may wait the full waitMs, so an unreachable proxy can cost ten waits plus nine
// pauses of 10 ms.
constexpr int kConnectAttempts = 10;
constexpr auto kConnectPause = std::chrono::milliseconds(10);
constexpr size_t kMaxAnswerBytes = 1u << 20;

// Taken from the steady clock, so setting the system time cannot distort a measured span.
int64_t UptimeMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How a pass ended: with an answer, failed (the next pass may try), or the probe is over.
enum class PassEnd { Answered, Failed, ProbeOver };

struct PassOutcome {
    // The default lets RunPass return early at any later step and still report a failed pass.
    PassEnd end = PassEnd::Failed;
    LookupAnswer answer;
    int64_t transferMs = 0;
};

// Greeting and, when the proxy asks for it, the RFC 1929 login. False ends the probe.
bool Handshake(TcpConnection& c, const std::string& user, const std::string& password, int waitMs) {
    std::string reply;
    // Version 5 and two offered methods, 0 (no login) and 2 (user name and password). The explicit
    // length of 4 is needed because the text holds a zero byte.
    if (!c.SendAll(std::string_view("\x05\x02\x00\x02", 4), waitMs) || !c.ReceiveExact(2, &reply, waitMs))
        return false;
    if (reply == std::string_view("\x05\x00", 2)) return true;  // no login wanted
    if (reply != std::string_view("\x05\x02", 2)) return false;
    // The lengths are checked after the conversion, as the converted bytes are what is sent.
    const std::string u = support::Utf8ToGbk(user), p = support::Utf8ToGbk(password);
    if (u.size() > 255 || p.size() > 255) return false;  // a length byte cannot hold them: send nothing
    // The user "ab" with password "xyz" gives the 8 bytes 01 02 'a' 'b' 03 'x' 'y' 'z'.
    std::string login = "\x01";
    login += static_cast<char>(u.size());
    login += u;
    login += static_cast<char>(p.size());
    login += p;
    // ReceiveExact appends, so the method reply must go first or the comparison below would see
    // four bytes.
    reply.clear();
    if (!c.SendAll(login, waitMs) || !c.ReceiveExact(2, &reply, waitMs)) return false;
    return reply == std::string_view("\x01\x00", 2);
}

// The CONNECT request to the lookup service and its reply, which must be 05 00 with a complete bound address.
bool OpenTunnel(TcpConnection& c, const std::string& lookupHost, int lookupPort, int waitMs) {
    in_addr target{};
    // The name is resolved on this machine and the proxy gets only an IPv4 address. An unresolved
    // name comes back unchanged and is rejected here.
    if (::inet_pton(AF_INET, ResolveIpv4Text(lookupHost).c_str(), &target) != 1) return false;
    std::string request("\x05\x01\x00\x01", 4);
    request.append(reinterpret_cast<const char*>(&target.s_addr), 4);  // already in network order
    // High byte first: port 8080 goes out as 1F 90.
    request += static_cast<char>((lookupPort >> 8) & 0xFF);
    request += static_cast<char>(lookupPort & 0xFF);
    std::string reply;
    if (!c.SendAll(request, waitMs) || !c.ReceiveExact(4, &reply, waitMs)) return false;
    if (reply[0] != 0x05 || reply[1] != 0x00) return false;
    // What still follows the first four bytes: the bound address and its 2-byte port. Its value is
    // not used, but it must be read off the socket so that the HTTP answer starts at its first
    // byte.
    size_t rest = 0;
    switch (reply[3]) {
        case 0x01: rest = 4 + 2; break;
        case 0x04: rest = 16 + 2; break;
        case 0x03: {
            if (!c.ReceiveExact(1, &reply, waitMs)) return false;
            // The length byte was appended at index 4. The cast keeps lengths above 127 from
            // turning negative; a name of 11 bytes leaves 13 to read.
            rest = static_cast<unsigned char>(reply[4]) + 2u;
            break;
        }
        default: return false;
    }
    return c.ReceiveExact(rest, &reply, waitMs);
}

// Reads the lookup answer until the HTTP message is complete, the peer closes or a wait runs out; nullopt when
// it grows beyond kMaxAnswerBytes.
std::optional<std::string> ReadAnswer(TcpConnection& c, int waitMs) {
    std::string answer;
    char buffer[16 * 1024];
    while (true) {
        const long n = c.ReceiveSome(buffer, sizeof buffer, waitMs);
        // A close and a time-out are treated alike: whatever has arrived goes to the parser,
        // possibly an empty text.
        if (n <= 0) return answer;
        if (answer.size() + static_cast<size_t>(n) > kMaxAnswerBytes) return std::nullopt;
        answer.append(buffer, static_cast<size_t>(n));
        // A malformed message also ends the loop, since more bytes would not mend it.
        if (HttpMessageState(answer) != MessageState::Incomplete) return answer;
    }
}

PassOutcome RunPass(int pass, const std::string& ip, int port, const std::string& user, const std::string& password,
                    const LookupServices& services) {
    PassOutcome outcome;
    TcpConnection c;
    bool connected = false;
    for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kConnectPause);
        connected = c.Connect(ip, port, services.waitMs);
    }
    // Both passes use the same proxy and login, so this failure is final and the second service is
    // not asked.
    if (!connected || !Handshake(c, user, password, services.waitMs)) {
        outcome.end = PassEnd::ProbeOver;
        return outcome;
    }
    const std::string& lookupHost = pass == 1 ? services.lookup1Host : services.lookup2Host;
    if (!OpenTunnel(c, lookupHost, services.lookupPort, services.waitMs)) return outcome;
    const std::string request = LookupRequest(pass == 1 ? kLookup1RequestLine : kLookup2RequestLine, lookupHost);
    // Pass 1 times the send as well, pass 2 only the answer.
    int64_t start = UptimeMs();
    if (!c.SendAll(request, services.waitMs)) return outcome;
    if (pass == 2) start = UptimeMs();
    const std::optional<std::string> answer = ReadAnswer(c, services.waitMs);
    // When the answer ended by a time-out, that wait is part of the figure.
    outcome.transferMs = UptimeMs() - start;
    if (!answer || answer->empty()) return outcome;
    const std::optional<LookupAnswer> found = pass == 1 ? ParseLookup1Answer(*answer) : ParseLookup2Answer(*answer);
    if (!found) return outcome;
    outcome.end = PassEnd::Answered;
    outcome.answer = *found;
    return outcome;
}

}  // namespace

std::string ResolveIpv4Text(const std::string& host) {
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) return host;
    addrinfo hints{};
    // Restricts the results to IPv4, which the cast to sockaddr_in below relies on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The unchanged name is the sign of failure: callers pass the result to inet_pton, which
    // refuses it.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return host;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}

std::string Socks5Probe(const std::string& host, int port, const std::string& user, const std::string& password,
                        const LookupServices& services) {
    // Resolved once, so that both passes and the ping address the same machine even if the name
    // has several addresses.
    const std::string ip = ResolveIpv4Text(host);
    for (int pass = 1; pass <= 2; ++pass) {
        const PassOutcome outcome = RunPass(pass, ip, port, user, password, services);
        if (outcome.end == PassEnd::ProbeOver) return {};
        if (outcome.end == PassEnd::Answered) {
            // Goes straight to the proxy host, not through the tunnel, and runs only after a pass
            // was answered. A ping without a reply shows as 0 and does not undo the success.
            const int ping = PingMs(ip);
            return outcome.answer.address + "|" + outcome.answer.location + "/ping:" + std::to_string(ping) +
                   "ms/收发:" + std::to_string(outcome.transferMs) + "ms";
        }
    }
    // Both services failed although the proxy let us in; the caller sees the same empty text as
    // for a proxy that could not be reached.
    return {};
}

}  // namespace qmesh::verify
