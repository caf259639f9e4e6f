/*
 * Feeds literal statements and chart points through the text and drawing helpers and compares the
 * results exactly. A parsed statement becomes table cells, CSV text and balance points; hand-made
 * points then become a step line, a thinned polyline and a hit under the cursor. The tests share
 * no state, so they may run in any order.
 */
#include "codes/statement_view.h"

#include <gtest/gtest.h>

#include "support/date_time.h"

namespace qmesh::codes {
namespace {

using formats::StatementEntry;

std::vector<std::string> Cells(const StatementEntry& e, size_t row) {
    std::vector<std::string> cells;
    for (size_t c = 0; c < kStatementColumns.size(); ++c) cells.push_back(StatementCellText(e, row, c));
    return cells;
}

TEST(StatementView, CellsFollowTheColumns) {
    // Of the four lines only three parse: "not json" is dropped without leaving a gap, so
    // entries[1] is the third line.
    const auto entries = formats::ParseStatement(
        "{\"时间\":\"2025-03-07 09:05:00\",\"原有金额\":100,\"变动金额\":-10,\"最终金额\":90,\"操作结果\":\"成功\","
        "\"操作说明\":\"生成线路\"}\r\n"
        "not json\r\n"
        "{\"时间\":\"2025/3/8 21:00\",\"变动金额\":\"-10.00\",\"最终金额\":12.5}\r\n"
        "{\"时间\":\"昨天\",\"最终金额\":\"abc\"}");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(Cells(entries[0], 0),
              (std::vector<std::string>{"1", "2025/3/7 09:05:00", "90", "-10", "100", "成功", "生成线路"}));
    // The row argument counts from zero and the first cell shows it plus one. Absent keys become
    // blank cells, and "-10.00" keeps its zeros because it was sent as text.
    EXPECT_EQ(Cells(entries[1], 1), (std::vector<std::string>{"2", "2025/3/8 21:00:00", "12.5", "-10.00", "", "", ""}));
    EXPECT_EQ(Cells(entries[2], 2)[1], "昨天");  // no date-time: shown as sent

    // The chart leaves out the row without a date-time or numeric balance.
    const auto points = BalancePoints(entries);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].row, 1u);
    EXPECT_DOUBLE_EQ(points[1].balance, 12.5);
    EXPECT_DOUBLE_EQ(points[1].time, support::OleDateFromCivil({2025, 3, 8, 21, 0, 0}));
}

TEST(StatementView, NumbersInCells) {
    EXPECT_EQ(NumberInCell("-10.00"), -10.0);
    EXPECT_EQ(NumberInCell("+3"), 3.0);
    EXPECT_EQ(NumberInCell("1e+21"), 1e21);
    EXPECT_FALSE(NumberInCell(""));
    EXPECT_FALSE(NumberInCell("12元"));
    EXPECT_FALSE(NumberInCell("NaN"));
}

TEST(StatementView, CsvQuotesWhatNeedsIt) {
    const std::vector<StatementEntry> entries = {{"2025-03-07 09:05:00", "1", "-1", "0", "成功", "a, \"b\""}};
    // The balance after the change comes first here, though the entry stores it after the change.
    // The comma and the quotes force quoting, and inner quotes are doubled.
    EXPECT_EQ(StatementCsv(entries),
              "序,时间,最终余额,变更金额,操作前余额,操作结果,操作原因\r\n"
              "1,2025/3/7 09:05:00,0,-1,1,成功,\"a, \"\"b\"\"\"\r\n");
    EXPECT_EQ(StatementCsv({}), "序,时间,最终余额,变更金额,操作前余额,操作结果,操作原因\r\n");
}

TEST(StatementView, StepLineRunsInTimeOrder) {
    // Newest first, as the server sends them.
    const std::vector<BalancePoint> points = {{0, 3.0, 5.0}, {1, 2.0, 7.0}, {2, 1.0, 10.0}};
    // Each balance holds until the next change: 10 runs from time 1 to 2, drops to 7, runs to 3,
    // drops to 5. Three points thus give five corners.
    EXPECT_EQ(BalanceStepLine(points), (std::vector<ChartXY>{{1, 10}, {2, 10}, {2, 7}, {3, 7}, {3, 5}}));
    EXPECT_TRUE(BalanceStepLine({}).empty());
}

TEST(StatementView, ReducedPolylineKeepsEachColumnsExtremes) {
    std::vector<ChartXY> line;
    for (int i = 0; i < 100; ++i) line.push_back({i / 100.0, static_cast<double>(i % 7)});
    // Two columns: [0, 0.5) and [0.5, 1).
    const auto reduced = ReducePolyline(line, 0.0, 1.0, 2);
    // A column keeps its first, lowest, highest and last point, once each. In the first column
    // point 0 is both first and lowest, so three remain; the second keeps four.
    EXPECT_EQ(reduced, (std::vector<ChartXY>{{0.0, 0}, {0.06, 6}, {0.49, 0}, {0.5, 1}, {0.55, 6}, {0.56, 0}, {0.99, 1}}));
    EXPECT_EQ(ReducePolyline(line, 0.0, 1.0, 25), line);  // four points a column: unchanged
}

TEST(StatementView, NearestPointWithinTheRadius) {
    const std::vector<BalancePoint> points = {{0, 10.0, 5.0}, {1, 11.0, 6.0}, {2, 10.5, 5.0}};
    // One pixel per unit on both axes.
    EXPECT_EQ(NearestPoint(points, 10.9, 6.0, 1, 1, 0.5), 1u);
    // Points 0 and 2 both lie within the radius, at distances 0.4 and 0.1; the nearer one wins.
    EXPECT_EQ(NearestPoint(points, 10.4, 5.0, 1, 1, 0.5), 2u);
    EXPECT_FALSE(NearestPoint(points, 20, 5, 1, 1, 0.5));
    EXPECT_FALSE(NearestPoint({}, 0, 0, 1, 1, 100));
}

}  // namespace
}  // namespace qmesh::codes
