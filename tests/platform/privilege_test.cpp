#include "platform/privilege.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The test passes exactly when one of the two kinds of ICMP socket can be opened, whatever the machine allows.
TEST(Privilege, FollowsTheRightToOpenIcmpSockets) {
    bool expected = false;
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        int fd = socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            expected = true;
            close(fd);
        }
    }
    EXPECT_EQ(qmesh::platform::RunsWithAdministratorRights(), expected);
}
