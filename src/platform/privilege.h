#pragma once
// The administrator test of the start-up: on this platform the rights that matter are those to send ICMP echo
// requests (the line verification pings), which root, CAP_NET_RAW or the unprivileged ping sockets give.

namespace qmesh::platform {

/// True when the process can open an ICMP datagram socket (SOCK_DGRAM, IPPROTO_ICMP) or, failing that, a raw
/// ICMP socket. The sockets are closed again at once.
bool RunsWithAdministratorRights();

}  // namespace qmesh::platform
