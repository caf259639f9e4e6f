// qmeshctl stock and lines-expiring end to end against an in-process qmesh-central.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/ctl_fixture.h"

namespace qmesh {
namespace {

using nlohmann::json;

class StockCommandsTest : public cli::testing::CtlFixture {
protected:
    // The base setup comes first, as logging in and adding lines build on it.
    void SetUp() override {
        CtlFixture::SetUp();
        // Lines of 原神 on node1: two of its three entry IPs, expiring in 3 and 10 days.
        auto admin = LoggedIn("admin");
        // AddLine gives 1 on success. A fatal failure in SetUp keeps the test body from running,
        // so no test works with a line missing.
        ASSERT_EQ(AddLine(*admin, "node1", "soon", 3, "198.18.0.1"), 1);
        ASSERT_EQ(AddLine(*admin, "node1", "later", 10, "198.18.0.2"), 1);
    }
    // Hides the inherited Ctl, which also takes the user, so the tests pass arguments only.
    cli::testing::CtlOutcome Ctl(const std::vector<std::string>& args) { return CtlFixture::Ctl("admin", args); }
};

TEST_F(StockCommandsTest, StockCountsPerServerForTheProjectAsked) {
    cli::testing::CtlOutcome o = Ctl({"stock", "--project", "原神"});
    ASSERT_EQ(o.status, 0) << o.err;
    // On node1 free is 3 - 2 = 1. Key order does not matter in this comparison, but the order of
    // the servers does.
    EXPECT_EQ(json::parse(o.out), json::parse(R"({"project": "原神", "servers": [
        {"node": "node1", "ips": 3, "sold": 2, "free": 1, "freeSegments": 1},
        {"node": "node2", "ips": 1, "sold": 0, "free": 1, "freeSegments": 1}]})"));

    // IPs are counted as sold per project: the two taken for 原神 are free here, so free is 3 again.
    // The range leaves node2 out.
    o = Ctl({"stock", "--project", "王者荣耀", "--range", "node1"});  // sold for another project only
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json::parse(o.out)["servers"],
              json::parse(R"([{"node": "node1", "ips": 3, "sold": 0, "free": 3, "freeSegments": 2}])"));
}

TEST_F(StockCommandsTest, LinesExpiringWithinTheDaysAsLinesExportWritesThem) {
    cli::testing::CtlOutcome o = Ctl({"lines-expiring", "--days", "5"});
    ASSERT_EQ(o.status, 0) << o.err;
    json rows = json::parse(o.out);
    // 3 days is within 5, 10 days is not.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["user"], "soon");
    const cli::testing::CtlOutcome exported = Ctl({"lines-export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    for (const json& row : json::parse(exported.out)) {
        if (row["user"] == "soon") {
            EXPECT_EQ(row, rows[0]) << "the same row as lines-export";
        }
    }

    // The limit is inclusive: the line of 10 days comes out too.
    o = Ctl({"lines-expiring", "--days", "10", "--format", "csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, 7), "server,");
    EXPECT_NE(o.out.find(",soon,"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(",later,"), std::string::npos) << o.out;

    // The nearest line has 3 days left, and no match still prints a JSON array.
    EXPECT_EQ(Ctl({"lines-expiring", "--days", "2"}).out, "[]\n");
    // A negative number, a word, a fraction and a value beyond 32 bits.
    for (const char* bad : {"-1", "abc", "1.5", "99999999999"}) {
        EXPECT_NE(Ctl({"lines-expiring", "--days", bad}).status, 0) << bad;
    }
}

}  // namespace
}  // namespace qmesh
