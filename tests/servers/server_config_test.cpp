// The rules of the server settings page: the ten checks in order, the fields of a record, the filter list JSON,
// and the texts of the outcomes.
#include <gtest/gtest.h>

#include "testpeer/command_results.h"

#include "servers/server_config.h"

namespace qmesh::servers {
namespace {

// Passes the whole check as it stands, so a case that changes a field knows which change caused
// the error. The blank line and the closing line break in ipList matter to the test of the config
// that is sent.
ServerFields GoodFields() {
    ServerFields f;
    f.ip = "10.0.0.1";
    f.port = "8080";
    f.nodeName = "node1";
    f.price = "1.5";
    f.connections = "-1";
    f.up = "100";
    f.down = "200";
    f.socks5Port = "1080";
    f.httpPort = "9191";
    f.ipList = "198.18.0.1\r\n\r\n198.18.0.2\r\n";
    return f;
}

// Many cases break two fields at once, and the message tells which check ran first. With price "0"
// and an empty name the price is reported; with an empty name and an empty line list, the name.
// Together such pairs fix the order of the checks.
TEST(ServerConfigCheck, FirstFailingCheckWins) {
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(ServerFields&);
        const char* message;
    } cases[] = {
        {[](ServerFields& f) { f.price = "0"; f.nodeName = ""; }, "价格设置错误！"},
        {[](ServerFields& f) { f.price = "abc"; }, "价格设置错误！"},
        {[](ServerFields& f) { f.price = "-2"; }, "价格设置错误！"},
        {[](ServerFields& f) { f.nodeName = "a&b"; f.ipList = ""; }, "服务器别名输入错误！禁止出现&字符"},
        {[](ServerFields& f) { f.ipList = "1.2.3.4|5"; f.ip = "a|b"; }, "IP端口输入错误！禁止出现|字符"},
        {[](ServerFields& f) { f.ip = "a|b"; f.nodeName = ""; }, "服务器IP输入错误！禁止出现|字符"},
        {[](ServerFields& f) { f.nodeName = ""; f.ipList = ""; }, "服务器别名不能为空！这个设置非常重要"},
        {[](ServerFields& f) { f.ipList = ""; f.ip = ""; }, "服务器线路列表为空，请至少设置一个线路！"},
        {[](ServerFields& f) { f.ip = ""; f.port = ""; }, "IP不可为空！"},
        {[](ServerFields& f) { f.port = ""; f.socks5Port = ""; }, "端口不可为空！"},
        {[](ServerFields& f) { f.socks5Port = "0"; f.httpPort = ""; }, "sock5端口不可为空！"},
        {[](ServerFields& f) { f.socks5Port = "x"; }, "sock5端口不可为空！"},
        {[](ServerFields& f) { f.httpPort = "-5"; }, "http端口不可为空！"},
    };
    for (const Case& c : cases) {
        // Starts from good fields each time, so the damage of one case does not carry over into
        // the next.
        ServerFields fields = GoodFields();
        c.change(fields);
        const ConfigCheck check = CheckServerConfig(fields);
        // Guards the dereference on the next line.
        ASSERT_TRUE(check.error.has_value()) << c.message;
        EXPECT_EQ(*check.error, c.message);
    }
}

TEST(ServerConfigCheck, ConfigToSendKeepsBlankLinesAsEmptyEntries) {
    const ConfigCheck check = CheckServerConfig(GoodFields());
    // The streamed *check.error is evaluated just when the assertion fails, and then the error is
    // present.
    ASSERT_FALSE(check.error.has_value()) << *check.error;
    EXPECT_EQ(check.config.nodeName, "node1");
    EXPECT_EQ(check.config.manageAddress, "10.0.0.1:8080");
    // The list text has three line breaks and so four entries: an address, an empty one, an
    // address and an empty one after the last break. Joined with "|" they keep their places, which
    // gives the double bar and the bar at the end.
    EXPECT_EQ(check.config.entryIps, "198.18.0.1||198.18.0.2|");
    // The price is turned into a number, while the limits and ports stay the texts that were
    // typed. 1.5 is exact in binary, so == is enough.
    EXPECT_EQ(check.config.pricePerDay, 1.5);
    EXPECT_EQ(check.config.upLimit, "100");
    EXPECT_EQ(check.config.downLimit, "200");
    EXPECT_EQ(check.config.connectionLimit, "-1");
    EXPECT_EQ(check.config.socks5Port, "1080");
    EXPECT_EQ(check.config.httpPort, "9191");
}

TEST(ServerConfigFields, OfRecord) {
    // The record carries values that the page does not show as they are: a price of 0.0, limits of
    // 0 and -7, and an empty entry between two addresses.
    formats::ServerRecord record{"10.0.0.1:8080", "node1", {"198.18.0.1", "", "198.18.0.2"}, 0.0, 0, 512, -7, 1080,
                                 9191};
    const std::optional<ServerFields> fields = FieldsOfRecord(record);
    ASSERT_TRUE(fields.has_value());
    // The price 0.0 becomes "1", the limits 0 and -7 both become "-1", and 512 stays. The empty
    // entry is dropped here, unlike on the way out, where blank lines are kept.
    ServerFields expected{"10.0.0.1", "8080", "node1", "1", "-1", "-1", "512", "1080", "9191",
                          "198.18.0.1\r\n198.18.0.2\r\n"};
    EXPECT_EQ(*fields, expected);
    // A price above zero is shown as it is, fraction included.
    record.pricePerDay = 2.25;
    EXPECT_EQ(FieldsOfRecord(record)->price, "2.25");
    // Without a colon the address cannot be split into IP and port, so there are no fields at all
    // rather than fields with an empty port.
    record.manageAddress = "10.0.0.1";
    EXPECT_FALSE(FieldsOfRecord(record).has_value());
}

TEST(ServerConfigItems, NodeNameNeedsExactlyTwoParts) {
    // The part after the "&" is the name; one part or three parts give nullopt, so a name that
    // itself contained "&" could not be found this way.
    EXPECT_EQ(NodeNameOfItem("10.0.0.1:8080&node1"), "node1");
    EXPECT_EQ(NodeNameOfItem("node1"), std::nullopt);
    EXPECT_EQ(NodeNameOfItem("a&b&c"), std::nullopt);
}

// Entries that are kept each end in a line break, the last one too. Empty strings and values that
// are not strings are skipped, and text that is not JSON or has another shape gives an empty text,
// just as an empty list does.
TEST(ServerConfigFilter, ListText) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"code":1,"data":{"list":["a.example","","10.0.0.9"]}})", "a.example\r\n10.0.0.9\r\n"},
        {R"({"data":{"list":[]}})", ""},
        {R"({"data":{"list":["a",7,null,"b"]}})", "a\r\nb\r\n"},  // only strings are entries
        {R"({"data":{"list":"a"}})", ""},
        {R"({"data":["a"]})", ""},
        {R"(["a"])", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FilterListText(c.json), c.text) << c.json;
}

TEST(ServerConfigTexts, SaveResults) {
    struct Case {
        int code;
        PageMessage message;
    } cases[] = {
        {1, {"添加服务器成功", "成功"}},
        {2, {"修改服务器成功", "成功"}},
        {-1, {"连接服务器失败，请检查连接后重试", "失败"}},  // no answer
        {-2, {"测试连接此线路服务器失败，请检查线路服务器ip端口信息后重试", "失败"}},
        {-3, {"添加失败：-3", "失败"}},
        {0, {"添加失败：未知错误", "失败"}},
        {-4, {"添加失败：未知错误", "失败"}},
    };
    // In this table -1 marks the case without an answer. It is not passed on as a code but built
    // with NotAnswered; the other numbers are answered codes.
    for (const Case& c : cases) {
        const auto result = c.code == -1 ? testing::NotAnswered<protocol::SaveServerCode>()
                                         : testing::AnsweredWith<protocol::SaveServerCode>(c.code);
        EXPECT_EQ(SaveResultMessage(result), c.message) << c.code;
    }
}

// An answer with an unknown code gives no log line (nullopt), while a missing answer is logged as
// a failure. The "&" in the name must reach the text unchanged.
TEST(ServerConfigTexts, BatchLinesAndSummaries) {
    EXPECT_EQ(DeleteLogLine("a&n", testing::AnsweredWith<protocol::DeleteServerCode>(1)), "服务器 a&n 删除成功");
    EXPECT_EQ(DeleteLogLine("a&n", testing::NotAnswered<protocol::DeleteServerCode>()), "服务器 a&n 删除失败：连接服务器失败，请检查连接后重试");
    EXPECT_EQ(DeleteLogLine("a&n", testing::AnsweredWith<protocol::DeleteServerCode>(-2)), "服务器 a&n 删除失败：删除失败：此服务器配置已不存在");
    EXPECT_EQ(DeleteLogLine("a&n", testing::AnsweredWith<protocol::DeleteServerCode>(-3)), std::nullopt);
    // The part about failures appears just when there are some: (2, 0) gives the success count
    // alone, (0, 3) adds the failures and the pointer to the log.
    EXPECT_EQ(DeleteSummary(2, 0), "删除成功 2");
    EXPECT_EQ(DeleteSummary(0, 3), "删除成功 0，失败数量 3，错误原因请查阅日志");

    EXPECT_EQ(FilterToAllLogLine("a&n", testing::AnsweredWith<protocol::SetDomainFilterCode>(1)), "a&n  更新域名过滤规则成功");
    EXPECT_EQ(FilterToAllLogLine("a&n", testing::NotAnswered<protocol::SetDomainFilterCode>()), "a&n  更新域名过滤规则失败");
    // Code -2 reads the same as no answer at all; -3 is the code with an explanation of its own.
    EXPECT_EQ(FilterToAllLogLine("a&n", testing::AnsweredWith<protocol::SetDomainFilterCode>(-2)), "a&n  更新域名过滤规则失败");
    EXPECT_EQ(FilterToAllLogLine("a&n", testing::AnsweredWith<protocol::SetDomainFilterCode>(-3)), "a&n  更新域名过滤规则失败_连接此线路服务器失败！");
    EXPECT_EQ(FilterToAllLogLine("a&n", testing::AnsweredWith<protocol::SetDomainFilterCode>(5)), std::nullopt);
    EXPECT_EQ(FilterToAllSummary(3, 0), "成功：3");
    EXPECT_EQ(FilterToAllSummary(1, 2), "成功：1，失败：2，具体原因请查阅日志");
    // Unknown outcomes are counted, and a stopped run says what it did and did not do.
    EXPECT_EQ(DeleteSummary(1, 1, 1, 2),
              "删除成功 1，失败数量 1，错误原因请查阅日志，结果未知：1\r\n已停止：已完成 3 个，未进行 2 个");
    // The number done is the sum of the outcomes: 3 + 0 + 0 here, 1 + 1 + 1 in the delete summary
    // above. The last argument is what was left undone, and the line about stopping appears when
    // it is given.
    EXPECT_EQ(FilterToAllSummary(3, 0, 0, 4), "成功：3\r\n已停止：已完成 3 个，未进行 4 个");

    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(FilterSaveMessage(testing::AnsweredWith<protocol::SetDomainFilterCode>(-2)), (PageMessage{"设置失败", "失败"}));
    EXPECT_EQ(FilterSaveMessage(testing::AnsweredWith<protocol::SetDomainFilterCode>(4)), std::nullopt);
}

}  // namespace
}  // namespace qmesh::servers
