// qmeshctl stock and lines-expiring end to end against an in-process qmesh-central.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "central/central_fixture.h"
#include "cli/ctl.h"
#include "netpeers/clean_environment.h"

namespace qmesh {
namespace {

using nlohmann::json;

struct Outcome {
    int status = -1;
    std::string out, err;
};

class StockCommandsTest : public central::testing::CentralFixture {
protected:
    void SetUp() override {
        netpeers::ClearQmeshEnvironment();
        CentralFixture::SetUp();
        m_dir = std::filesystem::path(::testing::TempDir()) / ("qmeshctl_stock_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "qmesh.ini") << "[server]\ntimeout_ms=5000\n";
        // Lines of 原神 on node1: two of its three entry IPs, expiring in 3 and 10 days.
        auto admin = LoggedIn("admin");
        ASSERT_EQ(AddLine(*admin, "node1", "soon", 3, "198.18.0.1"), 1);
        ASSERT_EQ(AddLine(*admin, "node1", "later", 10, "198.18.0.2"), 1);
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        CentralFixture::TearDown();
    }

    Outcome Ctl(std::vector<std::string> args) {
        std::vector<std::string> all = {"qmeshctl",
                                        "--config",
                                        (m_dir / "qmesh.ini").string(),
                                        "--server",
                                        "127.0.0.1:" + std::to_string(m_server->Port()),
                                        "--user",
                                        "admin",
                                        "--password",
                                        central::testing::kPassword};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        Outcome outcome;
        outcome.status = cli::Main(static_cast<int>(argv.size()), argv.data(), out, err);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    std::filesystem::path m_dir;
};

TEST_F(StockCommandsTest, StockCountsPerServerForTheProjectAsked) {
    Outcome o = Ctl({"stock", "--project", "原神"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json::parse(o.out), json::parse(R"({"project": "原神", "servers": [
        {"node": "node1", "ips": 3, "sold": 2, "free": 1, "freeSegments": 1},
        {"node": "node2", "ips": 1, "sold": 0, "free": 1, "freeSegments": 1}]})"));

    o = Ctl({"stock", "--project", "王者荣耀", "--range", "node1"});  // sold for another project only
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json::parse(o.out)["servers"],
              json::parse(R"([{"node": "node1", "ips": 3, "sold": 0, "free": 3, "freeSegments": 2}])"));
}

TEST_F(StockCommandsTest, LinesExpiringWithinTheDaysAsLinesExportWritesThem) {
    Outcome o = Ctl({"lines-expiring", "--days", "5"});
    ASSERT_EQ(o.status, 0) << o.err;
    json rows = json::parse(o.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["user"], "soon");
    const Outcome exported = Ctl({"lines-export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    for (const json& row : json::parse(exported.out)) {
        if (row["user"] == "soon") {
            EXPECT_EQ(row, rows[0]) << "the same row as lines-export";
        }
    }

    o = Ctl({"lines-expiring", "--days", "10", "--format", "csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, 7), "server,");
    EXPECT_NE(o.out.find(",soon,"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(",later,"), std::string::npos) << o.out;

    EXPECT_EQ(Ctl({"lines-expiring", "--days", "2"}).out, "[]\n");
    for (const char* bad : {"-1", "abc", "1.5", "99999999999"}) {
        EXPECT_NE(Ctl({"lines-expiring", "--days", bad}).status, 0) << bad;
    }
}

}  // namespace
}  // namespace qmesh
