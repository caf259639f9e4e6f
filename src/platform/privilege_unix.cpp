/*
 * Probes the right to send ICMP by opening one socket type after the other and closing it again,
 * without sending anything.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/privilege.h"

namespace qmesh::platform {
namespace {

bool CanOpen(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

bool RunsWithAdministratorRights() { return CanOpen(SOCK_DGRAM) || CanOpen(SOCK_RAW); }

}  // namespace qmesh::platform
