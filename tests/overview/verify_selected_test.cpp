/*
 * Checks how a table row is turned into a verification target, how the outcome is classed and
 * kept, and which status texts result. Rows come from LineRecords put through an unfiltered
 * OverviewTable, so VerifyTargetOf works on the row's cell texts rather than on the record.
 * Verdicts go into VerifyResults under server and user, and DeadLines combines them with the table
 * to list the dead lines. VerifyTargetLine is called with incomplete input that it turns down
 * early, so the tests need no network.
 */
#include "overview/verify_selected.h"

#include <gtest/gtest.h>

using namespace qmesh;
using namespace qmesh::overview;

namespace {

LineRecord Line(std::string server, std::string user, std::string protocol, std::string address) {
    LineRecord r;
    r.server = std::move(server);
    r.user = std::move(user);
    // The slash in the password must not be confused with the one that parts host and port in the
    // address.
    r.password = "pw/1";
    r.enabled = "真";
    r.protocol = std::move(protocol);
    r.address = std::move(address);
    r.expiresAt = "2025-04-01 08:00:00";
    r.createdAt = "2025-03-01 08:00:00";
    return r;
}

// The table rows of `lines`, in their order.
OverviewTablePtr Fill(const std::vector<LineRecord>& lines) {
    return OverviewTable::FromLines(lines, LineFilter::AllLines());
}

}  // namespace

TEST(VerifySelected, TargetOfARow) {
    struct Case {
        const char* protocol;
        const char* address;
        std::optional<protocol::LineType> type;
        bool fields;
    };
    const Case cases[] = {
        {"1", "127.0.0.1/1080", protocol::LineType::Socks5, true},
        {"2", "127.0.0.1/8080", protocol::LineType::Http, true},
        {"7", "127.0.0.1/1080", std::nullopt, true},  // 线路类型 "错误"
        {"1", "127.0.0.1", protocol::LineType::Socks5, false},
        {"1", "127.0.0.1/", protocol::LineType::Socks5, false},
        {"1", "/1080", protocol::LineType::Socks5, false},
        {"1", "127.0.0.1/1080/x", protocol::LineType::Socks5, false},
    };
    for (const Case& c : cases) {
        const OverviewTablePtr table = Fill({Line("10.0.0.1:8080&hk1", "buyer", c.protocol, c.address)});
        const VerifyTarget target = VerifyTargetOf(table->RowTexts(0));
        EXPECT_EQ(target.server, "10.0.0.1:8080&hk1");
        EXPECT_EQ(target.user, "buyer");
        EXPECT_EQ(target.lineType, c.type) << c.protocol;
        ASSERT_EQ(target.fields.has_value(), c.fields) << c.address;
        if (!c.fields) continue;
        EXPECT_EQ(target.fields->host, "127.0.0.1");
        EXPECT_EQ(target.fields->user, "buyer");
        EXPECT_EQ(target.fields->password, "pw/1");  // the password cell whole, "/" and all
    }
}

TEST(VerifySelected, OutcomesAliveDeadOrUnverifiable) {
    EXPECT_EQ(ResultOf({"Sock5 1.2.3.4|x/ping:1ms/收发:2ms", true}),
              (VerifyResult{"Sock5 1.2.3.4|x/ping:1ms/收发:2ms", VerifyState::Alive}));
    EXPECT_EQ(ResultOf({"线路验证未通过！", false}), (VerifyResult{"线路验证未通过！", VerifyState::Dead}));
    // The flag is false as in the Dead case above; it is the "err" text that makes this one
    // Unverifiable.
    EXPECT_EQ(ResultOf({"err 未知协议", false}).state, VerifyState::Unverifiable);

    // Without reaching the network: no lookup service, no protocol, no address.
    const verify::VerifySettings none;
    VerifyTarget target;
    target.fields = verify::LineFields{"127.0.0.1", "1", "u", "p"};
    target.lineType = protocol::LineType::Http;
    // The settings stay empty while the target loses one more part at each step, so the messages
    // show the order of the checks: the address fields first, then the protocol, then the lookup
    // service.
    EXPECT_EQ(VerifyTargetLine(target, none), (VerifyResult{"未设置验证服务（[verify]）", VerifyState::Unverifiable}));
    target.lineType.reset();
    EXPECT_EQ(VerifyTargetLine(target, none), (VerifyResult{"err 未知协议", VerifyState::Unverifiable}));
    target.fields.reset();
    EXPECT_EQ(VerifyTargetLine(target, none), (VerifyResult{"线路信息错误", VerifyState::Unverifiable}));
}

TEST(VerifySelected, ResultsBelongToTheLineWhereverItsRowGoes) {
    VerifyResults results;
    // Server and user name joined alike must not meet.
    results.Set("a&n1", "bc", {"线路验证未通过！", VerifyState::Dead});
    // Both pairs join to "a&n1bc", so under a key made by plain joining this Set would overwrite
    // the one above.
    results.Set("a&n1b", "c", {"http 1.2.3.4", VerifyState::Alive});
    ASSERT_NE(results.Find("a&n1", "bc"), nullptr);
    EXPECT_EQ(results.Find("a&n1", "bc")->state, VerifyState::Dead);
    EXPECT_EQ(results.Find("a&n1b", "c")->state, VerifyState::Alive);
    EXPECT_EQ(results.Find("a&n1", "b"), nullptr);

    // Dead lines in the order the list shows them now; lines no longer shown are left out.
    const OverviewTablePtr table = Fill({Line("s&n1", "u1", "1", "1.1.1.1/1"), Line("s&n2", "u2", "2", "2.2.2.2/2"),
                                         Line("s&n1", "u3", "1", "3.3.3.3/3")});
    results.Set("s&n1", "u1", {"线路验证未通过！", VerifyState::Dead});
    results.Set("s&n2", "u2", {"线路验证未通过！", VerifyState::Dead});
    results.Set("s&n1", "u3", {"Sock5 3.3.3.3", VerifyState::Alive});
    results.Set("s&n9", "gone", {"线路验证未通过！", VerifyState::Dead});
    // u3 is shown but alive, and "gone" is dead but has no row, so u1 and u2 remain.
    const std::vector<CopiedLine> dead = DeadLines(*table, results);
    ASSERT_EQ(dead.size(), 2u);
    EXPECT_EQ(dead[0].user, "u1");
    EXPECT_EQ(dead[1].user, "u2");
    // The display text for the row's protocol "2".
    EXPECT_EQ(dead[1].lineType, "http");
    results.Clear();
    EXPECT_TRUE(DeadLines(*table, results).empty());
}

TEST(VerifySelected, StatusTexts) {
    EXPECT_EQ(VerifyProgressText(3, 10), "验证中 3/10");
    struct Case {
        VerifyCounts counts;
        const char* status;
    };
    // The counts stand for alive, dead, unverifiable and not yet verified, in that order. The
    // first two are shown even at 0, the last two only when above 0.
    const Case cases[] = {
        {{2, 1, 0, 0}, "验证线路 可用：2  失效：1"},
        {{0, 0, 0, 0}, "验证线路 可用：0  失效：0"},
        {{1, 0, 3, 0}, "验证线路 可用：1  失效：0  无法验证：3"},
        {{1, 1, 1, 4}, "验证线路 可用：1  失效：1  无法验证：1  已停止，未验证：4"},
    };
    for (const Case& c : cases) EXPECT_EQ(VerifyFinalStatus(c.counts), c.status);
}
