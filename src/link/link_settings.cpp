/*
 * Turns settings and the --server option into range-checked connection values, and a host name
 * into dotted IPv4 text. The two functions don't call each other: the host name produced by the
 * first is input for the second, which blocks in getaddrinfo. Both signal failure by returning
 * false with an error text.
 */
#include "link/link_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "support/in_flight.h"
#include "support/settings.h"

namespace qmesh::link {

// Values are stored as they are checked, so after a false return `host` and `out` may be partly
// filled.
bool ReadLinkSettings(const support::Settings& settings, const std::string& serverOption, std::string* host,
                      LinkSettings* out, std::string* error) {
    // A value that is not a whole number reads 0, which none of these takes: it is named, not replaced by the
    // default.
    const auto number = [&](const char* section, const char* key, int fallback) {
        return settings.Get(section, key, "").empty() ? fallback : settings.GetInt(section, key, 0);
    };
    *host = settings.Get("server", "host", kDefaultServerHost);
    const int port = number("server", "port", 8883);
    // Checked while still an int: narrowed first, 65537 would wrap to port 1 and pass.
    if (port <= 0 || port > 65535) {
        *error = "server.port must be a port number between 1 and 65535";
        return false;
    }
    out->port = static_cast<uint16_t>(port);
    out->defaultTimeoutMs = number("server", "timeout_ms", 10000);
    if (out->defaultTimeoutMs <= 0) {
        *error = "server.timeout_ms must be a positive number of milliseconds";
        return false;
    }
    // Comes after the checks above, so a malformed server.port fails even when the option would
    // override it.
    if (!serverOption.empty() && (!support::ParseHostPort(serverOption, host, &out->port) || out->port == 0)) {
        *error = "--server expects HOST:PORT, got \"" + serverOption + "\"";
        return false;
    }
    out->inFlight = number("link", "in_flight", 16);
    if (out->inFlight < 1 || out->inFlight > support::kMaxInFlight) {
        *error = "link.in_flight must be a whole number from 1 to " + std::to_string(support::kMaxInFlight);
        return false;
    }
    return EnvelopeKey::FromSettings(settings, &out->key, error);
}

bool ResolveIpv4Text(const std::string& host, std::string* dotted, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An empty host skips the lookup and fails as an unknown name, leaving `found` null.
    const int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        if (error) *error = "cannot resolve \"" + host + "\": " + ::gai_strerror(rc != 0 ? rc : EAI_NONAME);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    // The AF_INET hint makes this cast valid; the text is copied out before the list is freed.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    *dotted = text;
    return true;
}

}  // namespace qmesh::link
