// A run of many requests through a distant link (a relay adding 20 ms each way, several requests in flight) reads
// exactly as the same run on the direct link: the same rows in the same order, the same texts and counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/ctl_fixture.h"
#include "netpeers/delay_proxy.h"

namespace qmesh {
namespace {

class DistanceTest : public cli::testing::CtlFixture {
protected:
    std::string Settings() const override { return "[server]\ntimeout_ms=5000\n[link]\nin_flight=8\n"; }

    // lines-import of 30 rows for users `prefix`0.., with a repeated user and a row that cannot be read.
    std::string Import(uint16_t port, const std::string& prefix) {
        const auto file = m_dir / (prefix + ".csv");
        std::ofstream csv(file);
        csv << "node,user,password,type,days,address\n";
        for (int i = 0; i < 30; ++i) {
            const char* ips[] = {"198.18.0.1", "198.18.0.2", "198.18.1.1"};
            csv << "node1," << prefix << (i == 20 ? 5 : i) << ",pw,socks5,7," << ips[i % 3] << "/1080\n";
            if (i == 10) csv << "node1," << prefix << "x,pw,socks5,many,198.18.0.1/1080\n";
        }
        csv.close();
        const cli::testing::CtlOutcome run = Ctl("admin", {"lines-import", file.string()}, port);
        EXPECT_EQ(run.status, 1) << run.err;
        return run.out + "\n--- stderr ---\n" + run.err;
    }
};

TEST_F(DistanceTest, AnImportThroughADistantLinkReadsAsADirectOne) {
    const std::string direct = Import(m_server->Port(), "near");
    netpeers::DelayProxy distance(m_server->Port(), {.oneWay = std::chrono::milliseconds(20)});
    std::string far = Import(distance.Port(), "far");
    EXPECT_GT(distance.Connections(), 0);
    // The same run but for the user names.
    for (size_t at = far.find("far"); at != std::string::npos; at = far.find("far", at)) far.replace(at, 3, "near");
    EXPECT_EQ(far, direct);
    EXPECT_NE(direct.find("\"created\": 29"), std::string::npos) << direct;
    EXPECT_NE(direct.find("\"skipped\": 1"), std::string::npos) << direct;
}

}  // namespace
}  // namespace qmesh
