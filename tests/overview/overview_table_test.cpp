#include "overview/overview_table.h"

#include <gtest/gtest.h>

#include "overview/overview_sort.h"

using namespace qmesh::overview;

namespace {

LineRecord Line(std::string user, std::string createdAt = "2025-03-01 08:00:00") {
    LineRecord r;
    r.server = "10.0.0.1:9000&hk1";
    r.user = std::move(user);
    r.password = "pw";
    r.enabled = "真";
    r.protocol = "1";
    r.maxConnections = "-1";
    r.upKbps = "100";
    r.downKbps = "200";
    r.remark = "备注";
    r.pickupCode = "CODE1";
    r.address = "1.2.3.4/1080";
    r.project = "游戏A";
    r.createdAt = std::move(createdAt);
    r.creator = "admin";
    r.expiresAt = "2025-03-07 09:05:00";
    return r;
}

std::string LineText(const LineRecord& r) {
    std::string out;
    for (const std::string* p :
         {&r.user, &r.password, &r.enabled, &r.protocol, &r.maxConnections, &r.upKbps, &r.downKbps, &r.expiresAt,
          &r.creator, &r.createdAt, &r.project, &r.address, &r.pickupCode, &r.remark}) {
        if (!out.empty()) out += "&_&";
        out += *p;
    }
    return out;
}

std::vector<std::string> Column(const OverviewTable& table, int column) {
    std::vector<std::string> out;
    for (size_t row = 0; row < table.RowCount(); ++row) out.push_back(table.CellText(row, column));
    return out;
}

std::vector<LineRecord> Lines(int count) {
    std::vector<LineRecord> out;
    for (int i = 0; i < count; ++i) out.push_back(Line("u" + std::to_string(i)));
    return out;
}

}  // namespace

TEST(OverviewColumns, EachColumnSortsByWhatItsCellsMean) {
    // Three lines whose cells order differently as numbers, as dates and as texts.
    std::vector<LineRecord> lines = {Line("b"), Line("c"), Line("a")};
    const char* connections[] = {"10", "9", "-1"};
    const char* expiries[] = {"2025-10-01 00:00:00", "2025-09-30 00:00:00", "2025-09-29 12:00:00"};
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].maxConnections = connections[i];
        lines[i].expiresAt = expiries[i];
    }
    struct Case {
        int column;
        std::vector<std::string> ascending;  // the column's users after an ascending sort
    };
    const Case cases[] = {
        {kColumnUser, {"a", "b", "c"}},
        {kColumnMaxConnections, {"a", "c", "b"}},  // -1, 9, 10: not "-1", "10", "9"
        {kColumnExpiryDate, {"a", "c", "b"}},      // 2025/9/29, 2025/9/30, 2025/10/1: not as texts
    };
    for (const Case& c : cases) {
        OverviewTable table(8);
        const size_t n = FillOverviewTable(table, lines, LineFilter::AllLines());
        SortOverviewTableAfterQuery(table, n);
        SortOverviewTable(table, c.column, SortDirection::Ascending, OverviewColumns()[c.column].sortKind, n, false);
        EXPECT_EQ(Column(table, kColumnUser), c.ascending) << OverviewColumns()[c.column].title;
    }
    EXPECT_EQ(OverviewColumns()[kColumnEnabled].alignment, ColumnAlignment::Center);  // √ and × in the middle
}

TEST(OverviewRow, ShowsALineAsTheColumnsSay) {
    OverviewRow row;
    WriteOverviewRow(ViewOf(Line("user1")), 17, row);
    const char* expected[] = {"17",       "√",
                              "Sock5",    "user1",
                              "pw",       "-1",
                              "100/200",  "2025/3/7",
                              "09:05:00", "10.0.0.1:9000&hk1",
                              "备注",     "游戏A",
                              "admin",    "1.2.3.4/1080",
                              "CODE1",    "2025-03-01 08:00:00"};
    for (int c = 0; c < kOverviewColumnCount; ++c) EXPECT_EQ(row.Cell(c), expected[c]) << c;
    EXPECT_EQ(row.Cell(-1), "");
    EXPECT_EQ(row.Cell(kOverviewColumnCount), "");
}

TEST(OverviewRow, FlagsTypesAndExpiryTexts) {
    struct Case {
        const char* enabled;
        const char* protocol;
        const char* expiresAt;
        const char* allowed;
        const char* type;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {"真", "2", "2025-12-31 21:00:00", "√", "http", "2025/12/31", "21:00:00"},
        {"假", "1", "2025/1/2 3:04:05", "×", "Sock5", "2025/1/2", "03:04:05"},
        {"是", "3", "2025年3月7日", "×", "错误", "2025/3/7", "00:00:00"},
        {"", "", "永久", "×", "错误", "1899/12/30", "00:00:00"},  // an expiry that does not convert
    };
    for (const Case& c : cases) {
        LineRecord line = Line("u");
        line.enabled = c.enabled;
        line.protocol = c.protocol;
        line.expiresAt = c.expiresAt;
        OverviewRow row;
        WriteOverviewRow(ViewOf(line), 1, row);
        EXPECT_EQ(row.Cell(kColumnEnabled), c.allowed) << c.enabled;
        EXPECT_EQ(row.Cell(kColumnLineType), c.type) << c.protocol;
        EXPECT_EQ(row.Cell(kColumnExpiryDate), c.date) << c.expiresAt;
        EXPECT_EQ(row.Cell(kColumnExpiryTime), c.time) << c.expiresAt;
    }
}

TEST(OverviewRow, SetCellKeepsTheOtherCells) {
    OverviewRow row;
    WriteOverviewRow(ViewOf(Line("user1")), 7, row);
    row.SetCell(kColumnNumber, "12345");
    row.SetCell(kColumnRemark, "");
    row.SetCell(kColumnCreatedAt, row.Cell(kColumnUser));  // a text of the row itself
    EXPECT_EQ(row.Cell(kColumnNumber), "12345");
    EXPECT_EQ(row.Cell(kColumnRemark), "");
    EXPECT_EQ(row.Cell(kColumnCreatedAt), "user1");
    EXPECT_EQ(row.Cell(kColumnUser), "user1");
    EXPECT_EQ(row.Cell(kColumnServer), "10.0.0.1:9000&hk1");
    EXPECT_EQ(row.Cell(kColumnPickupCode), "CODE1");
}

TEST(OverviewTable, GrowsByItsCapacityAtTheQueryStartWhenTheRowsReachIt) {
    struct Case {
        size_t capacity;
        int rows;
        size_t grown;
    };
    const Case cases[] = {{4, 3, 4}, {4, 4, 8}, {4, 9, 12}, {1, 3, 4}, {4, 0, 4}};
    for (const Case& c : cases) {
        OverviewTable table(c.capacity);
        const size_t n = FillOverviewTable(table, Lines(c.rows), LineFilter::AllLines());
        EXPECT_EQ(n, static_cast<size_t>(c.rows));
        EXPECT_EQ(table.Capacity(), c.grown) << c.capacity << " " << c.rows;
        EXPECT_EQ(table.RowCount(), 0u);  // shown only by the sort after the query
        SortOverviewTableAfterQuery(table, n);
        ASSERT_EQ(table.RowCount(), n);
        if (n) {
            EXPECT_EQ(table.CellText(n - 1, kColumnNumber), std::to_string(n));
        }
    }
    // The next query grows by the capacity it starts with.
    OverviewTable table(4);
    FillOverviewTable(table, Lines(9), LineFilter::AllLines());
    ASSERT_EQ(table.Capacity(), 12u);
    FillOverviewTable(table, Lines(13), LineFilter::AllLines());
    EXPECT_EQ(table.Capacity(), 24u);
    FillOverviewTable(table, Lines(2), LineFilter::AllLines());
    EXPECT_EQ(table.Capacity(), 24u);  // never shrunk
}

TEST(OverviewTable, ALoadListsTheWellFormedLinesNewestFirstAndNumbered) {
    const LineRecord older = Line("older", "2025-03-01 08:00:00");
    const LineRecord newest = Line("newest", "2025-03-02 08:00:00");
    const LineRecord middle = Line("middle", "2025-03-01 09:00:00");
    LineRecord emptyRemark = Line("dropped");
    emptyRemark.remark = "";
    const std::string listing = "s&a#&1#" + LineText(older) + "#&2#" + LineText(newest) + "&_&extra" + "#&2#" +
                                LineText(emptyRemark) + "#&2#" + LineText(newest) + "#&3#" + "s#&1#x#&1#" +
                                LineText(Line("whole block dropped")) + "#&3#" + "s&b#&1#" + LineText(middle) +
                                "#&2#broken";
    OverviewTable table(2);
    std::vector<size_t> counts;
    table.SetRowCountObserver([&](size_t n) { counts.push_back(n); });
    EXPECT_EQ(LoadOverviewTable(table, listing, LineFilter::AllLines()), 3u);
    EXPECT_EQ(Column(table, kColumnUser), (std::vector<std::string>{"newest", "middle", "older"}));
    EXPECT_EQ(Column(table, kColumnNumber), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Column(table, kColumnServer), (std::vector<std::string>{"s&a", "s&b", "s&a"}));
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 3}));  // the fill hides the rows, the sort shows them

    SearchConditions conditions;
    conditions.user = "old";
    conditions.fuzzy = true;
    EXPECT_EQ(LoadOverviewTable(table, listing, LineFilter::Search(conditions)), 1u);
    EXPECT_EQ(Column(table, kColumnUser), (std::vector<std::string>{"older"}));
    EXPECT_EQ(LoadOverviewTable(table, "", LineFilter::AllLines()), 0u);
    EXPECT_EQ(table.RowCount(), 0u);
}

TEST(OverviewTable, RowsNotShownReadEmpty) {
    OverviewTable table(8);
    SortOverviewTableAfterQuery(table, FillOverviewTable(table, Lines(3), LineFilter::AllLines()));
    FillOverviewTable(table, Lines(1), LineFilter::AllLines());  // hides the rows again until its sort
    EXPECT_EQ(table.CellText(0, kColumnUser), "");
    SortOverviewTableAfterQuery(table, 1);
    EXPECT_EQ(table.CellText(0, kColumnUser), "u0");
    EXPECT_EQ(table.CellText(1, kColumnUser), "");  // the row of the earlier query is kept, but not shown
    EXPECT_EQ(table.CellText(0, 99), "");
    EXPECT_EQ(table.RowTexts(0)[kColumnPassword], "pw");
    EXPECT_EQ(table.RowTexts(5)[kColumnPassword], "");
}
