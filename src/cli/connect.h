#pragma once
// Where qmeshctl connects: the settings file, the environment and --server, and the real server link.
#include <cstdint>
#include <memory>
#include <string>

#include "link/envelope.h"
#include "link/server_link.h"

namespace qmesh::support {
class Settings;
}

namespace qmesh::cli {

struct ConnectionSettings {
    std::string host;
    uint16_t port = 8883;
    int timeoutMs = 10000;
    int inFlight = 16;  // [link] in_flight
    link::EnvelopeKey key = link::EnvelopeKey::Default();
};

/// Reads server.host, server.port, server.timeout_ms, [link] in_flight and the [link] key pieces; `serverOption`
/// ("HOST:PORT", may be empty) overrides host and port. False with an error text on a malformed value.
[[nodiscard]] bool ReadConnectionSettings(const support::Settings& settings, const std::string& serverOption,
                                          ConnectionSettings* out, std::string* error);

/// Resolves a host name (or dotted text) to the dotted text of its first IPv4 address.
[[nodiscard]] bool ResolveIpv4Text(const std::string& host, std::string* dotted, std::string* error);

/// Resolves the host, sets up a ServerLink with silent re-login and connects it. Null with an error text when the
/// host does not resolve or the connection cannot be made. Server notices are reported on stderr.
std::shared_ptr<link::RequestSender> ConnectServerLink(const ConnectionSettings& settings, std::string* error);

}  // namespace qmesh::cli
