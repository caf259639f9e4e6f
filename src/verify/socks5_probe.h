#pragma once
// A socks5 client (RFC 1928 with the user name/password login of RFC 1929) that asks an IP lookup service,
// through the proxy under test, which address the request came from.
#include <string>

namespace qmesh::verify {

/// Where the two lookup services are and how long each socket operation may wait.
struct LookupServices {
    std::string lookup1Host;
    std::string lookup2Host;
    int lookupPort = 80;
    int waitMs = 15000;  // every connect, send and receive
};

/// Probes the socks5 proxy host:port with the login user/password: pass 1 asks lookup service 1; when its answer
/// holds no usable JSON, pass 2 asks service 2 on a new connection. Returns
/// address + "|" + location + "/ping:" + ping + "ms/收发:" + transfer time + "ms", or empty when the line failed.
std::string Socks5Probe(const std::string& host, int port, const std::string& user, const std::string& password,
                        const LookupServices& services);

/// The first IPv4 address of a host name in dotted form; a dotted IP, or a name that does not resolve, unchanged.
std::string ResolveIpv4Text(const std::string& host);

}  // namespace qmesh::verify
