/*
 * Checks the sorting of overview rows by one column, read as text, number or date-time.
 * ShellSortOrder gives the order as row indexes, and SortOverviewTable builds a new table from it.
 * A shell sort does not keep equal keys in place in general, so the exact order of ties depends on
 * the gaps and comparisons used. Small cases written by hand fix what the keys mean, and
 * ReferenceSort, a slow and literal version of the same procedure, supplies the expected order for
 * larger random ones.
 */
#include "overview/overview_sort.h"

#include <gtest/gtest.h>

#include <random>

#include "overview/cell_values.h"
#include "support/text.h"

using namespace qmesh::overview;

namespace {

using Cells = std::array<std::string, kOverviewColumnCount>;

// Rows with a number, a user, a connection limit, a project, an expiry and a creation time; the rest blank.
Cells Row(std::string number, std::string user, std::string limit = "", std::string project = "",
          std::string expiry = "", std::string created = "") {
    Cells c;
    c[kColumnNumber] = std::move(number);
    c[kColumnUser] = std::move(user);
    c[kColumnMaxConnections] = std::move(limit);
    c[kColumnProject] = std::move(project);
    // Without a blank, find gives npos and substr takes the whole text as the date. "2025/3/7
    // 09:05:00" becomes "2025/3/7" here and "09:05:00" in the next cell.
    c[kColumnExpiryDate] = expiry.substr(0, expiry.find(' '));
    // The npos case needs its own branch: npos + 1 wraps to 0, and the time cell would then repeat
    // the date.
    c[kColumnExpiryTime] = expiry.find(' ') == std::string::npos ? "" : expiry.substr(expiry.find(' ') + 1);
    c[kColumnCreatedAt] = std::move(created);
    return c;
}

// The rows in the order ShellSortOrder gives by their cells in `column`; with `renumber`, 序号 reads 1..n.
std::vector<Cells> Get(const std::vector<Cells>& rows, int column, SortDirection direction, SortKeyKind kind,
                       bool renumber = false) {
    // The sort sees the rows only through this callback and returns their indexes, first to last.
    // The string parameter is not needed here, as the returned view points into `rows`, which
    // stays unchanged during the call.
    const std::vector<uint32_t> order = ShellSortOrder(
        rows.size(), [&](size_t row, std::string&) { return std::string_view(rows[row][column]); }, direction, kind);
    std::vector<Cells> out;
    for (const uint32_t row : order) {
        out.push_back(rows[row]);
        // The row is already in `out`, so the size is its position counted from 1. Numbering comes
        // after the sort, so a sort by 序号 still uses the old numbers.
        if (renumber) out.back()[kColumnNumber] = std::to_string(out.size());
    }
    return out;
}

// Gives one column of the sorted rows, by default the user, which the small cases use as a label
// for each row.
std::vector<std::string> Sorted(const std::vector<Cells>& rows, int column, SortDirection direction, SortKeyKind kind,
                                int shown = kColumnUser) {
    std::vector<std::string> out;
    for (const Cells& cells : Get(rows, column, direction, kind)) out.push_back(cells[shown]);
    return out;
}

std::vector<Cells> Rows(const OverviewTable& table) {
    std::vector<Cells> out;
    for (size_t i = 0; i < table.RowCount(); ++i) out.push_back(table.RowTexts(i));
    return out;
}

// The sorting procedure written out as plainly as it reads: rows 1..n with their copied cells and one key each,
// the shell sort with the gaps 1, 4, 13, ..., out of order meaning greater (ascending) or less (descending).
struct SortRow {
    // Only the key that belongs to the chosen kind is filled; the other two keep their defaults
    // and are not compared.
    std::string textKey;
    double numberKey = 0;
    int64_t dateTimeKey = 0;
    Cells cells;
};

std::vector<Cells> ReferenceSort(const std::vector<Cells>& table, int column, SortDirection direction, SortKeyKind kind,
                                 bool renumber) {
    const int n = static_cast<int>(table.size());
    // Rows are counted from 1 and row[0] stays unused, so that `j > 0` is the test for the start
    // of a chain.
    std::vector<SortRow> row(n + 1);
    for (int i = 1; i <= n; ++i) {
        row[i].cells = table[i - 1];
        const std::string& cell = row[i].cells[column];
        // The GBK bytes are made once and travel with the row, so moving rows never calls for a
        // new conversion.
        if (kind == SortKeyKind::Text) row[i].textKey = qmesh::support::Utf8ToGbk(cell);
        if (kind == SortKeyKind::Number) row[i].numberKey = NumberValue(cell);
        if (kind == SortKeyKind::DateTime) row[i].dateTimeKey = LineDateTimeSeconds(cell);
    }
    auto compare = [&](const SortRow& a, const SortRow& b) {  // -1, 0, 1
        if (kind == SortKeyKind::Number) {
            // Numbers no more than 0.0000001 apart count as equal: 5 and 5.00000005 differ by half
            // of that. An exact comparison would order such ties differently from the sort under
            // test.
            const double d = a.numberKey - b.numberKey;
            return d > 0.0000001 ? 1 : d < -0.0000001 ? -1 : 0;
        }
        if (kind == SortKeyKind::DateTime)
            return a.dateTimeKey > b.dateTimeKey ? 1 : a.dateTimeKey < b.dateTimeKey ? -1 : 0;
        for (size_t k = 0; k < a.textKey.size() && k < b.textKey.size(); ++k) {
            // GBK lead bytes are above 0x7F. Where char is signed they would be negative and sort
            // before ASCII, so the bytes are compared as unsigned.
            const auto x = static_cast<unsigned char>(a.textKey[k]), y = static_cast<unsigned char>(b.textKey[k]);
            if (x != y) return x > y ? 1 : -1;
        }
        // With the shared part equal, the shorter text is the lesser, so "a" comes before "a"
        // followed by a NUL byte.
        return a.textKey.size() > b.textKey.size() ? 1 : a.textKey.size() < b.textKey.size() ? -1 : 0;
    };
    auto outOfOrder = [&](const SortRow& j, const SortRow& taken) {
        // Equal keys are not out of order in either direction. Descending is therefore not
        // ascending read backwards: ties are left where they are in both.
        return direction == SortDirection::Ascending ? compare(j, taken) > 0 : compare(j, taken) < 0;
    };
    if (n > 0) {
        // Finds the largest gap of the series that is not above n. For n = 41 the gaps are 40, 13,
        // 4 and 1; for n = 12 they are 4 and 1.
        int gap = 1;
        while (gap * 3 + 1 <= n) gap = gap * 3 + 1;
        while (true) {
            // One pass is an insertion sort along each chain of rows that lie `gap` apart, with
            // the chains taken in turn as i advances.
            for (int i = gap + 1; i <= n; ++i) {
                // A copy is needed, because the first shift below overwrites row[i].
                SortRow taken = row[i];
                int j = i - gap;
                while (j > 0 && outOfOrder(row[j], taken)) {
                    row[j + gap] = row[j];
                    j -= gap;
                }
                // The loop stops one gap before the free place: at a row that may stay in front,
                // or at or below 0 when the chain has no more rows. If nothing moved, this puts
                // the row back where it was.
                row[j + gap] = taken;
            }
            // The pass with gap 1 has to run before stopping, as it is the one that leaves
            // neighbours in order. Going on from here would make the gap 0, and the loop would
            // never end.
            if (gap == 1) break;
            // Undoes gap * 3 + 1, so 40 leads to 13, 4 and 1.
            gap = (gap - 1) / 3;
        }
    }
    std::vector<Cells> out;
    for (int i = 1; i <= n; ++i) {
        out.push_back(row[i].cells);
        if (renumber) out.back()[0] = std::to_string(i);
    }
    return out;
}

}  // namespace

TEST(SortOverviewTable, NumbersTextsAndDateTimesOrderByTheirKind) {
    // The same three cells are sorted under two kinds to show that the kind passed in decides the
    // order, not the column.
    const std::vector<Cells> rows = {Row("1", "a", "5"), Row("2", "b", "-1"), Row("3", "c", "20")};
    EXPECT_EQ(Sorted(rows, kColumnMaxConnections, SortDirection::Ascending, SortKeyKind::Number),
              (std::vector<std::string>{"b", "a", "c"}));  // -1, 5, 20
    EXPECT_EQ(Sorted(rows, kColumnMaxConnections, SortDirection::Ascending, SortKeyKind::Text),
              (std::vector<std::string>{"b", "c", "a"}));  // "-1", "20", "5"
    EXPECT_EQ(Sorted(rows, kColumnMaxConnections, SortDirection::Descending, SortKeyKind::Number),
              (std::vector<std::string>{"c", "a", "b"}));

    const std::vector<Cells> dated = {Row("1", "a", "", "", "2025/3/7 09:05:00", "2025-03-07 09:05:00"),
                                      Row("2", "b", "", "", "2025/12/1 08:00:00", "2025-12-01 08:00:00"),
                                      Row("3", "c", "", "", "2025/11/30 23:00:00", "2025-11-30 23:00:00")};
    // Texts would put "2025/3/7" last and "2025-03-07" first; as date-times the latest comes first.
    EXPECT_EQ(Sorted(dated, kColumnExpiryDate, SortDirection::Descending, SortKeyKind::DateTime),
              (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(Sorted(dated, kColumnExpiryDate, SortDirection::Descending, SortKeyKind::DateTime, kColumnNumber),
              (std::vector<std::string>{"2", "3", "1"}));  // 序号 moves with its row
    // The time column is sorted without regard to the date beside it: 08:00, 09:05, 23:00,
    // although 08:00 belongs to the latest date.
    EXPECT_EQ(Sorted(dated, kColumnExpiryTime, SortDirection::Ascending, SortKeyKind::DateTime),
              (std::vector<std::string>{"b", "a", "c"}));  // times of day
    EXPECT_EQ(Sorted(dated, kColumnCreatedAt, SortDirection::Ascending, SortKeyKind::DateTime),
              (std::vector<std::string>{"a", "c", "b"}));
}

TEST(SortOverviewTable, TextsCompareAsGbkBytes) {
    // 啊 is B0A1 in GBK and U+554A (E5 95 8A in UTF-8); 一 is D2BB in GBK and U+4E00 (E4 B8 80).
    ASSERT_LT(std::string("一"), std::string("啊"));
    const std::vector<Cells> rows = {Row("1", "yi", "", "一"), Row("2", "a", "", "啊"), Row("3", "latin", "", "B")};
    EXPECT_EQ(Sorted(rows, kColumnProject, SortDirection::Ascending, SortKeyKind::Text),
              (std::vector<std::string>{"latin", "a", "yi"}));
    EXPECT_EQ(Sorted(rows, kColumnProject, SortDirection::Descending, SortKeyKind::Text),
              (std::vector<std::string>{"yi", "a", "latin"}));
    // A text holding a NUL byte sorts by its bytes as well.
    const std::vector<Cells> nul = {Row("1", "x", "", std::string("啊\0b", 5)), Row("2", "y", "", "啊"),
                                    Row("3", "z", "", std::string("啊\0a", 5))};
    // A comparison that stopped at the NUL would find all three equal and leave them as x, y, z.
    EXPECT_EQ(Sorted(nul, kColumnProject, SortDirection::Ascending, SortKeyKind::Text),
              (std::vector<std::string>{"y", "z", "x"}));
}

TEST(SortOverviewTable, EqualKeysWithinOneGapKeepTheirOrder) {
    // Below four rows there is only the gap 1: an insertion sort that moves no equal key.
    const std::vector<Cells> rows = {Row("1", "a", "1"), Row("2", "b", "1.00000001"), Row("3", "c", "0.5")};
    EXPECT_EQ(Sorted(rows, kColumnMaxConnections, SortDirection::Descending, SortKeyKind::Number),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Sorted(rows, kColumnMaxConnections, SortDirection::Ascending, SortKeyKind::Number),
              (std::vector<std::string>{"c", "a", "b"}));
}

TEST(SortOverviewTable, MatchesThePlainProcedureOnRandomRows) {
    // The fixed seed gives the same rows on each run of a build, so a failure can be repeated.
    std::mt19937 random(20250307);
    // Holds a pair within the tolerance, and "x" and the empty text, which both read as 0 and so
    // tie.
    const char* limits[] = {"-1", "5", "20", "5.00000005", "x", "", "100"};
    // Some texts differ only in trailing NUL bytes, or beyond their first eight bytes.
    const std::string projects[] = {"A", "B", "游戏", "啊", "一", "", "游戏A", "a", "游戏A游戏A游戏A", "游戏A游戏A游戏B",
                                    std::string("a\0", 2), std::string("a\0\0", 3)};
    // The blank in the last text makes Row split it into a date and a time that do not convert, so
    // unreadable cells occur in both columns.
    const char* expiries[] = {"2025/3/7 09:05:00", "2025/3/7 21:00:00", "2024/12/31 09:05:00", "永久 ?"};
    const char* created[] = {"2025-03-07 09:05:00", "2025-03-06 09:05:00", "bad", "2025/3/7 9:05:00"};
    struct Order {
        int column;
        SortKeyKind kind;
    };
    const Order orders[] = {{kColumnNumber, SortKeyKind::Number},       {kColumnMaxConnections, SortKeyKind::Number},
                            {kColumnProject, SortKeyKind::Text},        {kColumnUser, SortKeyKind::Text},
                            {kColumnExpiryDate, SortKeyKind::DateTime}, {kColumnExpiryTime, SortKeyKind::DateTime},
                            {kColumnCreatedAt, SortKeyKind::DateTime}};
    // 4, 13, 40 and 121 are sizes at which a further gap comes into use. 14 and 41 are the first
    // sizes at which the gaps 13 and 40 have a pair of rows to compare.
    for (int n : {0, 1, 2, 3, 4, 5, 13, 14, 40, 41, 121, 700}) {
        std::vector<Cells> rows;
        for (int i = 0; i < n; ++i) {
            // Numbers not in row order, users that share their first eight bytes.
            rows.push_back(Row(std::to_string(random() % 50), "user" + std::to_string(random() % 2000),
                               limits[random() % 7], projects[random() % std::size(projects)], expiries[random() % 4],
                               created[random() % 4]));
        }
        for (const Order& order : orders) {
            for (SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
                for (bool renumber : {false, true}) {
                    ASSERT_EQ(Get(rows, order.column, direction, order.kind, renumber),
                              ReferenceSort(rows, order.column, direction, order.kind, renumber))
                        << "n " << n << " column " << order.column << " ascending "
                        << (direction == SortDirection::Ascending) << " renumber " << renumber;
                }
            }
        }
    }
}

TEST(SortOverviewTable, SortsATableIntoANewOneAsThePlainProcedure) {
    std::mt19937 random(7);
    const char* projects[] = {"游戏", "啊", "", "B"};
    std::vector<LineRecord> lines;
    for (int i = 0; i < 300; ++i) {
        LineRecord line;
        line.server = "10.0.0." + std::to_string(i % 3) + ":9000&节点";
        line.user = "u" + std::to_string(random() % 100);
        // The cast comes before the subtraction, as the generator's result is unsigned and 0 - 1
        // would wrap. The values run from -1 to 5, so 300 rows have many ties.
        line.maxConnections = std::to_string(static_cast<int>(random() % 7) - 1);
        line.upKbps = std::to_string(random() % 3);
        line.project = projects[random() % 4];
        line.expiresAt =
            "2025-0" + std::to_string(1 + random() % 9) + "-01 0" + std::to_string(random() % 10) + ":00:00";
        line.createdAt = "2024-01-0" + std::to_string(1 + random() % 9) + " 00:00:00";
        lines.push_back(line);
    }
    const OverviewTablePtr table = OverviewTable::FromLines(lines, LineFilter::AllLines());
    // The plain procedure works on the texts the table shows, not on the line records. The copy
    // also serves to check at the end that no sort changed the table.
    const std::vector<Cells> before = Rows(*table);
    for (int column = 0; column < kOverviewColumnCount; ++column) {
        // Each column is sorted by its own declared kind, so this also covers columns whose cells
        // are put together from other fields.
        const SortKeyKind kind = OverviewColumns()[column].sortKind;
        for (bool renumber : {false, true}) {
            const OverviewTablePtr sorted =
                SortOverviewTable(*table, column, SortDirection::Descending, kind, renumber);
            const std::vector<Cells> expected =
                ReferenceSort(before, column, SortDirection::Descending, kind, renumber);
            ASSERT_EQ(Rows(*sorted), expected) << column << " " << renumber;
            // A sort of the sorted table starts from its rows (and their 序号).
            const OverviewTablePtr again =
                SortOverviewTable(*sorted, kColumnUser, SortDirection::Ascending, SortKeyKind::Text, false);
            ASSERT_EQ(Rows(*again),
                      ReferenceSort(expected, kColumnUser, SortDirection::Ascending, SortKeyKind::Text, false))
                << column << " " << renumber;
        }
    }
    EXPECT_EQ(Rows(*table), before);  // the table sorted stays as it was
}

TEST(SortOverviewTable, EmptyTablesAndBadColumns) {
    EXPECT_EQ(
        SortOverviewTable(OverviewTable(), kColumnUser, SortDirection::Ascending, SortKeyKind::Text, true)->RowCount(),
        0u);
    // The users stand in descending order, so an ascending sort that did take place would swap the
    // rows and be noticed.
    LineRecord b, a;
    b.user = "b";
    a.user = "a";
    const OverviewTablePtr table = OverviewTable::FromLines({b, a}, LineFilter::AllLines());
    // kOverviewColumnCount is one past the last valid column index.
    const OverviewTablePtr same =
        SortOverviewTable(*table, kOverviewColumnCount, SortDirection::Ascending, SortKeyKind::Text, true);
    EXPECT_EQ(Rows(*same), Rows(*table));  // no such column: nothing
}
