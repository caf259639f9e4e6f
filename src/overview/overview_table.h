#pragma once
// The overview table: the texts behind the overview list, 16 per row (one per column), preallocated and never
// shrunk, guarded by the table lock. The list holds no texts; it asks the table for each cell it shows.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/line_listing.h"
#include "overview/line_query.h"

namespace qmesh::overview {

inline constexpr int kOverviewColumnCount = 16;

/// Column numbers; the bulk operations and the sort address cells by them.
inline constexpr int kColumnNumber = 0;          // 序号
inline constexpr int kColumnEnabled = 1;         // 允许: "√" or "×"
inline constexpr int kColumnLineType = 2;        // 线路类型: "Sock5", "http" or "错误"
inline constexpr int kColumnUser = 3;            // 用户名
inline constexpr int kColumnPassword = 4;        // 密码
inline constexpr int kColumnMaxConnections = 5;  // 连接数限制
inline constexpr int kColumnBandwidth = 6;       // 带宽(K/秒): up "/" down
inline constexpr int kColumnExpiryDate = 7;      // 到期日期: "yyyy/M/d"
inline constexpr int kColumnExpiryTime = 8;      // 到期时间: "hh:mm:ss"
inline constexpr int kColumnServer = 9;          // 所属服务器
inline constexpr int kColumnRemark = 10;         // 自定义备注
inline constexpr int kColumnProject = 11;        // 所属项目
inline constexpr int kColumnCreator = 12;        // 生成用户
inline constexpr int kColumnAddress = 13;        // 对应线路
inline constexpr int kColumnPickupCode = 14;     // 绑定提货码
inline constexpr int kColumnCreatedAt = 15;      // 线路生成时间, as received

enum class ColumnAlignment { Left, Center };

/// How a column sorts: its cells as numbers, as texts (by their GBK bytes), or as date-times.
enum class SortKeyKind { Number, Text, DateTime };

/// One column of the overview list: title, width in pixels, alignment, sort kind.
struct OverviewColumn {
    std::string_view title;
    int width = 0;
    ColumnAlignment alignment = ColumnAlignment::Left;
    SortKeyKind sortKind = SortKeyKind::Text;
};

/// The 16 columns in their fixed order.
const std::array<OverviewColumn, kOverviewColumnCount>& OverviewColumns();

/// One row: the 16 cell texts in one buffer, so that a row costs one allocation and rewriting it reuses it.
class OverviewRow {
public:
    /// The text of a column; empty for a column out of range.
    std::string_view Cell(int column) const;
    /// Replaces all 16 texts.
    void Assign(const std::array<std::string_view, kOverviewColumnCount>& cells);
    /// Replaces one text.
    void SetCell(int column, std::string_view text);

private:
    std::string m_text;
    std::array<uint32_t, kOverviewColumnCount> m_ends{};  // end of each text in m_text, in storage order
};

/// The cell texts of a line as the overview shows it (see the column constants); `number` fills column 0.
/// The expiry columns show LineDateTime(expiresAt), so an expiry that does not convert shows 1899/12/30 00:00:00.
void WriteOverviewRow(const LineView& line, size_t number, OverviewRow& row);

/// The table. Rows are numbered from 0; the shown rows are 0 .. RowCount() - 1, the overview list's item
/// count. Rows beyond it keep whatever an earlier query left in them and are never shown.
class OverviewTable {
public:
    static constexpr size_t kInitialCapacity = 50'000;

    /// Allocates `capacity` empty rows (at least 1); tests pass a small one.
    explicit OverviewTable(size_t capacity = kInitialCapacity);

    // Readers; each takes the table lock.
    size_t RowCount() const;
    size_t Capacity() const;
    /// A copy of a cell's text; empty for a row that is not shown or a column out of range.
    std::string CellText(size_t row, int column) const;
    /// Copies of a shown row's 16 texts; all empty for a row that is not shown.
    std::array<std::string, kOverviewColumnCount> RowTexts(size_t row) const;

    /// Told every new row count (first 0, then the new count, after a fill or sort). Called with the table lock
    /// held: it must not block or call back into the table (a list posts the count to its own thread).
    using RowCountObserver = std::function<void(size_t rowCount)>;
    void SetRowCountObserver(RowCountObserver observer);

    /// Write access under the table lock, held for the writer's life.
    class Writer {
    public:
        explicit Writer(OverviewTable& table);
        size_t Capacity() const { return m_table.m_rows.size(); }
        size_t RowCount() const { return m_table.m_rowCount; }
        OverviewRow& Row(size_t index) { return m_table.m_rows[index]; }
        std::vector<OverviewRow>& Rows() { return m_table.m_rows; }
        /// Adds `rows` empty rows at the end.
        void Grow(size_t rows);
        /// Sets the shown row count (at most the capacity) and tells the observer.
        void SetRowCount(size_t count);

    private:
        OverviewTable& m_table;
        std::lock_guard<std::mutex> m_lock;
    };

private:
    mutable std::mutex m_mutex;  // the table lock
    std::vector<OverviewRow> m_rows;
    size_t m_rowCount = 0;
    RowCountObserver m_observer;
};

/// The table of the console, allocated with 50,000 rows on first use (call it at start).
OverviewTable& ProcessOverviewTable();

/// Writes the records that pass the filter to rows 0, 1, ... in record order, numbered from 1, and returns
/// their count n. The shown row count is set to 0 first and left there (the after-query sort shows the rows).
/// When n reaches the capacity, the table grows by the capacity it had when this fill began, as often as
/// needed, so it always ends with more rows than n.
size_t FillOverviewTable(OverviewTable& table, const std::vector<LineRecord>& records, const LineFilter& filter);

/// FillOverviewTable straight from a listing, without building LineRecords.
size_t FillOverviewTableFromListing(OverviewTable& table, std::string_view listing, const LineFilter& filter);

/// FillOverviewTableFromListing from the listing as the server sends it (GBK), converted a piece at a time.
size_t FillOverviewTableFromGbkListing(OverviewTable& table, std::string_view gbkListing, const LineFilter& filter);

/// The table part of a line query: fills the table from the listing, then orders the rows by 线路生成时间,
/// newest first, numbers them 1..n and shows them. Returns n.
size_t LoadOverviewTable(OverviewTable& table, std::string_view listing, const LineFilter& filter);
/// LoadOverviewTable from the GBK listing.
size_t LoadOverviewTableFromGbk(OverviewTable& table, std::string_view gbkListing, const LineFilter& filter);

}  // namespace qmesh::overview
