/*
 * Checks the table behind the overview, from the server's listing to the text of a single cell.
 * Loading splits the listing into server blocks and lines, leaves out malformed ones, applies the
 * filter, puts the newest first and numbers the rows. Cells are asked for by row and column, and
 * some are derived, such as the two rates in one cell or the expiry spread over two. The column
 * descriptions supply the kind by which each column is sorted.
 */
#include "overview/overview_table.h"

#include <gtest/gtest.h>

#include "overview/overview_sort.h"
#include "support/text.h"

using namespace qmesh::overview;

namespace {

// The creation time is a parameter because it decides the order of a loaded table.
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
    // These are the fourteen fields of a line in the order the listing carries them. The server is
    // not among them, as it stands once at the head of its block. Swapping two entries would put
    // values into the wrong columns.
    for (const std::string* p :
         {&r.user, &r.password, &r.enabled, &r.protocol, &r.maxConnections, &r.upKbps, &r.downKbps, &r.expiresAt,
          &r.creator, &r.createdAt, &r.project, &r.address, &r.pickupCode, &r.remark}) {
        // The separator is left out only while nothing has been written, so the user, which comes
        // first, must not be empty.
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
    // All three lines have the same creation time, and the check after the loop shows that this
    // sort leaves them as b, c, a.
    const OverviewTablePtr table =
        SortOverviewTableAfterQuery(*OverviewTable::FromLines(lines, LineFilter::AllLines()));
    for (const Case& c : cases) {
        // Each case starts from the same table, not from the previous result, so the cases do not
        // depend on one another.
        const OverviewTablePtr sorted =
            SortOverviewTable(*table, c.column, SortDirection::Ascending, OverviewColumns()[c.column].sortKind, false);
        EXPECT_EQ(Column(*sorted, kColumnUser), c.ascending) << OverviewColumns()[c.column].title;
    }
    EXPECT_EQ(Column(*table, kColumnUser), (std::vector<std::string>{"b", "c", "a"}));  // a sort leaves it as it was
    EXPECT_EQ(OverviewColumns()[kColumnEnabled].alignment, ColumnAlignment::Center);    // √ and × in the middle
}

TEST(OverviewTable, ShowsALineAsTheColumnsSay) {
    const OverviewTablePtr table = OverviewTable::FromLines({Line("first"), Line("user1")}, LineFilter::AllLines());
    // Listed in column order, so the position is the column index. Row 1 is looked at because its
    // 序号, 2, shows the count starting from 1. The expiry date loses its leading zeros while the
    // time keeps them.
    const char* expected[] = {"2",        "√",
                              "Sock5",    "user1",
                              "pw",       "-1",
                              "100/200",  "2025/3/7",
                              "09:05:00", "10.0.0.1:9000&hk1",
                              "备注",     "游戏A",
                              "admin",    "1.2.3.4/1080",
                              "CODE1",    "2025-03-01 08:00:00"};
    // RowTexts and CellText are two ways to the same texts and must agree in each column.
    const OverviewCells cells = table->RowTexts(1);
    for (int c = 0; c < kOverviewColumnCount; ++c) {
        EXPECT_EQ(table->CellText(1, c), expected[c]) << c;
        EXPECT_EQ(cells[c], expected[c]) << c;
    }
    // An index out of range, negative ones included, gives empty text and is not an error.
    EXPECT_EQ(table->CellText(1, -1), "");
    EXPECT_EQ(table->CellText(1, kOverviewColumnCount), "");
    EXPECT_EQ(table->CellText(2, kColumnUser), "");  // no such row
    EXPECT_EQ(table->RowTexts(2)[kColumnPassword], "");
}

TEST(OverviewTable, FlagsTypesAndExpiryTexts) {
    struct Case {
        const char* enabled;
        const char* protocol;
        const char* expiresAt;
        const char* allowed;
        const char* type;
        const char* date;
        const char* time;
    };
    // Only "真" counts as allowed: "是" and the empty text show × just as "假" does. A protocol other
    // than 1 or 2 shows 错误. Accepted date forms are all rewritten into one, so "3:04:05" becomes
    // "03:04:05".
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
        const OverviewTablePtr table = OverviewTable::FromLines({line}, LineFilter::AllLines());
        EXPECT_EQ(table->CellText(0, kColumnEnabled), c.allowed) << c.enabled;
        EXPECT_EQ(table->CellText(0, kColumnLineType), c.type) << c.protocol;
        EXPECT_EQ(table->CellText(0, kColumnExpiryDate), c.date) << c.expiresAt;
        EXPECT_EQ(table->CellText(0, kColumnExpiryTime), c.time) << c.expiresAt;
    }
}

TEST(OverviewTable, LongAndOddTextsComeBackWhole) {
    // Lengths beyond one length byte, empty texts, and bytes that are not text.
    LineRecord line = Line(std::string(300, 'u'));
    line.password = std::string(20000, 'p');
    line.remark = "";
    // The explicit length keeps what follows the NUL; built from the literal alone, the string
    // would end after "a".
    line.pickupCode = std::string("a\0b\x80\xff", 5);
    line.server = "";
    const OverviewTablePtr table = OverviewTable::FromLines({line, Line("next")}, LineFilter::AllLines());
    EXPECT_EQ(table->CellText(0, kColumnUser), line.user);
    EXPECT_EQ(table->CellText(0, kColumnPassword), line.password);
    EXPECT_EQ(table->CellText(0, kColumnRemark), "");
    EXPECT_EQ(table->CellText(0, kColumnPickupCode), line.pickupCode);
    EXPECT_EQ(table->CellText(0, kColumnServer), "");
    EXPECT_EQ(table->CellText(0, kColumnCreatedAt), line.createdAt);
    // The row after the long one is read too, since a wrong length in row 0 could shift where row
    // 1 begins.
    EXPECT_EQ(table->CellText(1, kColumnUser), "next");
    EXPECT_EQ(table->CellText(1, kColumnServer), "10.0.0.1:9000&hk1");
}

TEST(OverviewTable, ALoadListsTheWellFormedLinesNewestFirstAndNumbered) {
    const LineRecord older = Line("older", "2025-03-01 08:00:00");
    const LineRecord newest = Line("newest", "2025-03-02 08:00:00");
    const LineRecord middle = Line("middle", "2025-03-01 09:00:00");
    LineRecord emptyRemark = Line("dropped");
    emptyRemark.remark = "";
    // "#&3#" parts the server blocks, "#&1#" the server from its lines, and "#&2#" the lines. The
    // first block holds two good lines, one with a fifteenth field and one with an empty remark.
    // The second has "#&1#" twice and is dropped whole. The third has one good line and a
    // fragment.
    const std::string listing = "s&a#&1#" + LineText(older) + "#&2#" + LineText(newest) + "&_&extra" + "#&2#" +
                                LineText(emptyRemark) + "#&2#" + LineText(newest) + "#&3#" + "s#&1#x#&1#" +
                                LineText(Line("whole block dropped")) + "#&3#" + "s&b#&1#" + LineText(middle) +
                                "#&2#broken";
    OverviewTablePtr table = LoadOverviewTable(listing, LineFilter::AllLines());
    // By creation time: March 2 08:00, March 1 09:00, March 1 08:00. "middle" comes from another
    // block than its neighbours, so the order covers the whole listing and the numbers are given
    // after sorting.
    EXPECT_EQ(Column(*table, kColumnUser), (std::vector<std::string>{"newest", "middle", "older"}));
    EXPECT_EQ(Column(*table, kColumnNumber), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Column(*table, kColumnServer), (std::vector<std::string>{"s&a", "s&b", "s&a"}));
    // The same from the listing as the server sends it.
    const OverviewTablePtr fromGbk =
        LoadOverviewTableFromGbk(qmesh::support::Utf8ToGbk(listing), LineFilter::AllLines());
    // Comparing every column, not just the user, also covers the Chinese texts, which are the ones
    // whose bytes differ in GBK.
    for (int c = 0; c < kOverviewColumnCount; ++c) EXPECT_EQ(Column(*fromGbk, c), Column(*table, c)) << c;

    SearchConditions conditions;
    conditions.user = "old";
    conditions.fuzzy = true;
    table = LoadOverviewTable(listing, LineFilter::Search(conditions));
    // Of the three users that load, only "older" contains "old", so the filter works on top of the
    // checks for malformed lines.
    EXPECT_EQ(Column(*table, kColumnUser), (std::vector<std::string>{"older"}));
    // An empty listing still gives a table, one without rows, so the result can be used without a
    // special case.
    EXPECT_EQ(LoadOverviewTable("", LineFilter::AllLines())->RowCount(), 0u);
    EXPECT_EQ(OverviewTable().RowCount(), 0u);
}
