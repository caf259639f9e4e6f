// A run of many requests through a distant link (a relay adding 20 ms each way, several requests in flight) reads
// exactly as the same run on the direct link: the same rows in the same order, the same texts and counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "central/central_fixture.h"
#include "cli/ctl.h"
#include "netpeers/clean_environment.h"
#include "netpeers/delay_proxy.h"

namespace qmesh {
namespace {

class DistanceTest : public central::testing::CentralFixture {
protected:
    void SetUp() override {
        netpeers::ClearQmeshEnvironment();
        CentralFixture::SetUp();
        m_dir = std::filesystem::path(::testing::TempDir()) / ("qmeshctl_distance_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "qmesh.ini") << "[server]\ntimeout_ms=5000\n[link]\nin_flight=8\n";
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        CentralFixture::TearDown();
    }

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
        std::vector<std::string> all = {"qmeshctl",
                                        "--config",
                                        (m_dir / "qmesh.ini").string(),
                                        "--server",
                                        "127.0.0.1:" + std::to_string(port),
                                        "--user",
                                        "admin",
                                        "--password",
                                        central::testing::kPassword,
                                        "lines-import",
                                        file.string()};
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(cli::Main(static_cast<int>(argv.size()), argv.data(), out, err), 1) << err.str();
        return out.str() + "\n--- stderr ---\n" + err.str();
    }

    std::filesystem::path m_dir;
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
