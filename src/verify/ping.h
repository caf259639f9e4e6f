#pragma once
// One ICMP echo to a host.
#include <string>

namespace qmesh::verify {

/// Sends one ICMP echo request to the host (resolved to IPv4) with its address text as the echo data and waits
/// up to `timeoutMs` for the reply. Uses an unprivileged ICMP datagram socket, else a raw socket. Returns the
/// round-trip time in milliseconds; 0 when neither socket is allowed or no reply arrives.
int PingMs(const std::string& host, int timeoutMs = 1000);

}  // namespace qmesh::verify
