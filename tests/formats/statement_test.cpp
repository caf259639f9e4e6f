/*
 * Settles how an account statement, one JSON object per line, becomes display texts and how such
 * lines are built. Reading turns each value into text whatever its JSON type, and a line that is
 * no object is passed over without harm to its neighbours.
 */
#include "formats/statement.h"

#include <gtest/gtest.h>

#include "support/date_time.h"

using namespace qmesh::formats;

TEST(Statement, ParsesOneObjectPerLineAndSkipsTheRest) {
    const std::string text =
        "{\"时间\":\"2025-03-07 09:05:00\",\"原有金额\":100,\"变动金额\":-10,\"最终金额\":90,\"操作结果\":\"成功\","
        "\"操作说明\":\"生成线路\"}\r\n"
        "not json\r\n"
        "\r\n"
        "[1,2]\r\n"
        "{\"时间\":\"2025/3/8 21:00:00\",\"原有金额\":90.5,\"变动金额\":\"-10.00\",\"最终金额\":0.1,"
        "\"操作结果\":true,\"操作说明\":null}\r\n"
        "{\"变动金额\":1e21}";
    // A number goes through the number rule, but a text stays as written: "-10.00" keeps its
    // zeros. Null shows as nothing and true as its word.
    const std::vector<StatementEntry> expected = {
        {"2025-03-07 09:05:00", "100", "-10", "90", "成功", "生成线路"},
        {"2025/3/8 21:00:00", "90.5", "-10.00", "0.1", "true", ""},
        {"", "", "1e+21", "", "", ""},  // missing keys show nothing
    };
    EXPECT_EQ(ParseStatement(text), expected);
    EXPECT_TRUE(ParseStatement("").empty());
}

TEST(Statement, NumbersFollowTheEcmaScriptRule) {
    struct Case {
        double value;
        const char* text;
    };
    // The exponent form starts at 1e21 and below 0.000001, so 1e20 is written out and 123e-9
    // becomes 1.23e-7. Minus zero loses its sign.
    const Case cases[] = {
        {10, "10"},
        {-10, "-10"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {-0.0, "0"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {123e-9, "1.23e-7"},
        {0.000001, "0.000001"},
        {1.5e300, "1.5e+300"},
        {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(EcmaNumberText(c.value), c.text) << c.value;
}

TEST(Statement, TimeCell) {
    EXPECT_EQ(StatementTimeCell("2025-03-07 09:05:00"), "2025/3/7 09:05:00");
    // Absent minutes and seconds are filled with zeros; a text that is no time is shown unchanged.
    EXPECT_EQ(StatementTimeCell("2025年3月7日21时"), "2025/3/7 21:00:00");
    EXPECT_EQ(StatementTimeCell("yesterday"), "yesterday");
}

TEST(Statement, BuildParseRoundTrip) {
    const StatementChange change{
        qmesh::support::OleDateFromCivil({2025, 3, 7, 9, 5, 0}), 100.0, -12.5, 87.5, "成功", "生成线路 1 条"};
    const std::string line = BuildStatementLine(change);
    // The builder writes 100.0 with its decimal, and reading turns the same value into "100", so
    // the round trip keeps values but not their spelling.
    EXPECT_EQ(line,
              "{\"时间\":\"2025-03-07 09:05:00\",\"原有金额\":100.0,\"变动金额\":-12.5,\"最终金额\":87.5,"
              "\"操作结果\":\"成功\",\"操作说明\":\"生成线路 1 条\"}");
    const auto entries = ParseStatement(BuildStatementText({change, change}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (StatementEntry{"2025-03-07 09:05:00", "100", "-12.5", "87.5", "成功", "生成线路 1 条"}));
}

TEST(Statement, InvalidUtf8IsReplacedNotThrown) {
    StatementChange change;
    // 0xFF cannot occur in UTF-8; it comes back as U+FFFD, the three bytes EF BF BD.
    change.description = "bad \xFF byte";
    EXPECT_EQ(ParseStatement(BuildStatementLine(change)).at(0).description, "bad \xEF\xBF\xBD byte");
}
