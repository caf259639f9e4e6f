#pragma once
// The overview table: the rows behind the overview list, as an immutable snapshot. A query builds a new table off
// the GUI thread and the page swaps it in on the GUI thread; a header sort makes a new table that shares the
// rows' texts with the one it sorted. Nothing changes a table once it is built, so a view, a copy and an export
// read exactly the rows that were shown, and no lock is shared between a worker and the view.
//
// The rows are stored compactly: the texts of every row lie in one arena (each with its length before it), the
// server text once per block, the expiry as a date-time; the 16 cell texts are made when asked for.
#include <array>
#include <cstdint>
#include <memory>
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

using OverviewCells = std::array<std::string, kOverviewColumnCount>;

class OverviewTable;
using OverviewTablePtr = std::shared_ptr<const OverviewTable>;

/// An immutable table of rows. Rows are numbered from 0; every row has its 16 cells (see the column constants).
/// The expiry columns show LineDateTime(expiresAt), so an expiry that does not convert shows 1899/12/30 00:00:00.
class OverviewTable {
public:
    /// The empty table.
    OverviewTable();

    size_t RowCount() const { return m_order.empty() ? m_rows->rows.size() : m_order.size(); }
    /// The text of a cell; empty for a row or column out of range.
    std::string CellText(size_t row, int column) const;
    /// A cell's text as a view: into the table where it is stored as it is shown, else into `scratch`.
    std::string_view Cell(size_t row, int column, std::string& scratch) const;
    /// The 16 texts of a row; all empty for a row out of range.
    OverviewCells RowTexts(size_t row) const;
    /// The bytes the table holds (its rows and its share of the texts).
    size_t HeldBytes() const;

    /// The table of the lines that pass the filter, in line order, numbered 1..n.
    static OverviewTablePtr FromLines(const std::vector<LineRecord>& records, const LineFilter& filter);
    /// The same from a listing (UTF-8), without building LineRecords.
    static OverviewTablePtr FromListing(std::string_view listing, const LineFilter& filter);
    /// The same from the listing as the server sends it (GBK), converted a piece at a time.
    static OverviewTablePtr FromGbkListing(std::string_view gbkListing, const LineFilter& filter);

    /// The rows of this table in `order` (row order[k] at place k); with `renumber`, 序号 reads 1..n in the new
    /// order, else every 序号 stays with its row. Shares the texts with this table.
    OverviewTablePtr Reordered(const std::vector<uint32_t>& order, bool renumber) const;

private:
    // One row: where its texts begin in the arena, its expiry, its block's server and its flags. Its 序号 is its
    // place in Rows::rows plus one.
    struct Row {
        uint64_t text = 0;
        double expiresAt = 0;
        uint32_t server = 0;
        uint8_t flags = 0;
    };
    struct Texts {
        std::string arena;                 // per row: its texts, each after its length (a varint)
        std::vector<std::string> servers;  // the server texts, one per block
    };
    struct Rows {
        std::shared_ptr<const Texts> texts;
        std::vector<Row> rows;
    };
    class Builder;

    explicit OverviewTable(std::shared_ptr<const Rows> rows, std::vector<uint32_t> order = {});
    size_t Stored(size_t row) const { return m_order.empty() ? row : m_order[row]; }

    std::shared_ptr<const Rows> m_rows;
    std::vector<uint32_t> m_order;  // the rows' places in m_rows, in shown order; empty: as stored
};

/// The table part of a line query: the lines of the listing that pass the filter, ordered by 线路生成时间, newest
/// first (the after-query sort), numbered 1..n.
OverviewTablePtr LoadOverviewTable(std::string_view listing, const LineFilter& filter);
/// LoadOverviewTable from the GBK listing.
OverviewTablePtr LoadOverviewTableFromGbk(std::string_view gbkListing, const LineFilter& filter);

}  // namespace qmesh::overview
