// A run of many requests through a distant link (a relay adding 20 ms each way, several requests in flight) reads
// exactly as the same run on the direct link: the same rows in the same order, the same texts and counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/connect.h"
#include "cli/ctl_fixture.h"
#include "netpeers/delay_proxy.h"
#include "support/settings.h"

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

TEST_F(DistanceTest, TheInFlightSettingReachesTheLinkOrIsNamed) {
    const std::string inFlightError = "link.in_flight must be a whole number from 1 to 64";
    const struct {
        const char* text;   // the settings file
        int inFlight;       // what the link keeps outstanding
        std::string error;  // or why the file is refused
    } cases[] = {
        {"", 16, ""},
        {"[link]\nin_flight = 1\n", 1, ""},
        {"[link]\nin_flight = 64\n", 64, ""},
        {"[link]\nin_flight = 0\n", 0, inFlightError},
        {"[link]\nin_flight = 65\n", 0, inFlightError},
        // Not a number: named, not taken for the default.
        {"[link]\nin_flight = many\n", 0, inFlightError},
        {"[server]\ntimeout_ms = soon\n", 0, "server.timeout_ms must be a positive number of milliseconds"},
    };
    for (const auto& c : cases) {
        support::Settings settings;
        std::string error;
        ASSERT_TRUE(settings.LoadText(c.text, &error)) << error;
        cli::ConnectionSettings read;
        const bool ok = cli::ReadConnectionSettings(settings, "127.0.0.1:" + std::to_string(m_server->Port()), &read,
                                                    &error);
        ASSERT_EQ(ok, c.error.empty()) << c.text;
        if (!ok) {
            EXPECT_EQ(error, c.error) << c.text;
            continue;
        }
        const auto link = cli::ConnectServerLink(read, &error);
        ASSERT_TRUE(link) << error;
        EXPECT_EQ(link->MaxInFlight(), c.inFlight) << c.text;
    }
    // qmeshctl names the setting and sends nothing.
    std::ofstream(m_dir / "qmesh.ini") << "[link]\nin_flight=0\n";
    const cli::testing::CtlOutcome run = Ctl("admin", {"balance"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("link.in_flight must be a whole number from 1 to 64"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qmesh
