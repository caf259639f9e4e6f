/*
 * Fills a ConnectionSetup from the settings, lets a non-empty server option override host and
 * port, then reads the envelope key. Name resolution comes last so that it uses the final host.
 * The first failing check returns false with a message, and fields written before it keep their
 * new values.
 */
#include "shell/connection_setup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace qmesh::shell {

bool ReadConnectionSetup(const support::Settings& settings, const std::string& serverOption, ConnectionSetup* out,
                         std::string* error) {
    out->host = settings.Get("server", "host", kDefaultServerHost);
    const int port = settings.GetInt("server", "port", 8883);
    // Checked while still an int: narrowed to 16 bits first, 65537 would pass as port 1.
    if (port <= 0 || port > 65535) {
        *error = "server.port must be a port number between 1 and 65535";
        return false;
    }
    out->link.port = static_cast<uint16_t>(port);
    out->link.defaultTimeoutMs = settings.GetInt("server", "timeout_ms", 10000);
    if (out->link.defaultTimeoutMs <= 0) {
        *error = "server.timeout_ms must be a positive number of milliseconds";
        return false;
    }
    if (!serverOption.empty() &&
        (!support::ParseHostPort(serverOption, &out->host, &out->link.port) || out->link.port == 0)) {
        *error = "--server expects HOST:PORT, got \"" + serverOption + "\"";
        return false;
    }
    if (!link::EnvelopeKey::FromSettings(settings, &out->link.key, error)) return false;
    // A name that does not resolve is no failure here: the address is then empty and the result is
    // still true.
    out->link.address = ResolveIpv4(out->host);
    return true;
}

std::string ResolveIpv4(const std::string& host) {
    if (host.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}

}  // namespace qmesh::shell
