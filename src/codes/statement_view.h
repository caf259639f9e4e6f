#pragma once
// The balance statement as the page shows it: the seven columns of the list and their cell texts, the CSV of
// the list, and the points of the balance chart. Pure; the list model and the chart read from here.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/statement.h"

namespace qmesh::codes {

enum class CellAlign { Left, Right };

struct StatementColumn {
    std::string_view title;
    int width;  // pixels
    CellAlign align;
};

/// The columns of 超级列表框_余额明细, in order.
inline constexpr std::array<StatementColumn, 7> kStatementColumns = {{
    {"序", 30, CellAlign::Left},
    {"时间", 130, CellAlign::Left},
    {"最终余额", 65, CellAlign::Right},
    {"变更金额", 65, CellAlign::Right},
    {"操作前余额", 75, CellAlign::Right},
    {"操作结果", 60, CellAlign::Left},
    {"操作原因", 500, CellAlign::Left},
}};

inline constexpr std::string_view kStatementFailedMessage = "获取余额明细失败！";
/// Shown after an export: this text + the file's path.
inline constexpr std::string_view kStatementExportedMessage = "余额明细已导出至：";

/// What the balance chart shows instead of axes while it has no points: before the statement was fetched (or
/// when fetching failed), while it is on its way, and for a statement without a row to draw.
inline constexpr std::string_view kChartNotLoadedHint = "尚未获取余额明细";
inline constexpr std::string_view kChartLoadingHint = "正在获取余额明细…";
inline constexpr std::string_view kChartEmptyHint = "暂无可显示的余额变动";

/// The text of cell `column` of the row at `rowIndex` (0-based; column 0 shows rowIndex + 1). The time cell is
/// written "yyyy/M/d hh:mm:ss"; a "时间" that is no date-time shows as sent, a missing key as empty.
std::string StatementCellText(const formats::StatementEntry& entry, size_t rowIndex, size_t column);

/// The rows as CSV (UTF-8): a header row of the column titles, then one row per entry with its cell texts, rows
/// ending in "\r\n"; a cell holding ",", '"', a line break or leading/trailing blanks is quoted, '"' doubled.
std::string StatementCsv(const std::vector<formats::StatementEntry>& entries);

/// One point of the balance chart: a row whose time is a date-time and whose balance after is a number.
struct BalancePoint {
    size_t row = 0;          // index into the entries
    double time = 0.0;       // OLE date of the change
    double balance = 0.0;    // balance after the change
};

/// The number in a value text (a JSON number's text or a string holding one, as "-10.00"); nullopt otherwise.
std::optional<double> NumberInCell(std::string_view text);

/// The chart's points: one per row, in row order, for each row with a date-time and a numeric balance after.
std::vector<BalancePoint> BalancePoints(const std::vector<formats::StatementEntry>& entries);

/// A point of the chart's plane.
struct ChartXY {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const ChartXY&, const ChartXY&) = default;
};

/// The step line of the balance over time (x the OLE date): the points in time order (rows of equal time in
/// row order); from the second on, each change first with the balance held until then, then with its own.
std::vector<ChartXY> BalanceStepLine(const std::vector<BalancePoint>& points);

/// A polyline whose x lie in [x0, x1] as drawn in `columns` pixel columns: for each column its first, lowest,
/// highest and last point, in their order (each once), so that the drawing looks the same at that width. A line
/// with no more points than four per column comes back unchanged.
std::vector<ChartXY> ReducePolyline(const std::vector<ChartXY>& line, double x0, double x1, int columns);

/// The hover text of a row: its time cell, the change and the balance after, and the description.
std::string BalancePointTip(const formats::StatementEntry& entry, size_t rowIndex);

/// The point nearest to (x, y) when both axes are scaled to pixels by `xPixels` and `yPixels` per unit, if
/// it lies within `radius` pixels. Points in any order.
std::optional<size_t> NearestPoint(const std::vector<BalancePoint>& points, double x, double y, double xPixels,
                                   double yPixels, double radius);

}  // namespace qmesh::codes
