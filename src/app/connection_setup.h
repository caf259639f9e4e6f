#pragma once
// Where the console connects: the settings file, --server and the envelope key pieces, and the resolution of the
// central server's host name to a dotted IPv4 address.
#include <string>

#include "link/server_link.h"
#include "support/settings.h"

namespace qmesh::app {

struct ConnectionSetup {
    std::string host;  // as configured; LinkSettings::address holds its resolution
    link::LinkSettings link;
};

/// Reads server.host, server.port, server.timeout_ms and the [link] key pieces; `serverOption` ("HOST:PORT", may be
/// empty) overrides host and port. The host is resolved to its first IPv4 address; a host that does not resolve
/// gives the empty address (every request then fails to connect). False with an error text on a malformed value.
[[nodiscard]] bool ReadConnectionSetup(const support::Settings& settings, const std::string& serverOption,
                                       ConnectionSetup* out, std::string* error);

/// The dotted text of the first IPv4 address of `host` (a dotted text stays as it is); empty when it does not
/// resolve.
std::string ResolveIpv4(const std::string& host);

}  // namespace qmesh::app
