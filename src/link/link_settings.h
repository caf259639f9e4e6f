#pragma once
// Where a client connects: the [server] and [link] settings, the --server option, and the host's IPv4 address.
#include <string>

#include "link/server_link.h"

namespace qmesh::support {
class Settings;
}

namespace qmesh::link {

/// Reads server.host, server.port, server.timeout_ms and the [link] key pieces into `out` (all but the address)
/// and the configured host name into `host`; `serverOption` ("HOST:PORT", may be empty) overrides host and port.
/// False with an error text on a malformed value.
[[nodiscard]] bool ReadLinkSettings(const support::Settings& settings, const std::string& serverOption,
                                    std::string* host, LinkSettings* out, std::string* error);

/// Resolves a host name (a dotted text stays as it is) to the dotted text of its first IPv4 address.
[[nodiscard]] bool ResolveIpv4Text(const std::string& host, std::string* dotted, std::string* error);

}  // namespace qmesh::link
