/*
 * Turns parsed statement entries into what the page displays: cell texts, CSV, and the geometry of
 * the balance chart. For the chart, BalancePoints picks the drawable rows, BalanceStepLine orders
 * them into a step line, and ReducePolyline thins a line to the pixel width; NearestPoint and
 * BalancePointTip serve hovering. The functions share no state and leave their inputs unchanged.
 */
#include "codes/statement_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "support/date_time.h"

namespace qmesh::codes {
namespace {

// For example, `a"b` becomes `"a""b"`, while plain `ab` comes back unquoted.
std::string CsvCell(const std::string& text) {
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string StatementCellText(const formats::StatementEntry& e, size_t rowIndex, size_t column) {
    // The case numbers follow the order of kStatementColumns; reordering that array without these
    // cases would put texts under the wrong titles.
    switch (column) {
        case 0:
            return std::to_string(rowIndex + 1);
        case 1:
            return formats::StatementTimeCell(e.time);
        case 2:
            return e.balanceAfter;
        case 3:
            return e.change;
        case 4:
            return e.balanceBefore;
        case 5:
            return e.result;
        case 6:
            return e.description;
        default:
            return {};
    }
}

std::string StatementCsv(const std::vector<formats::StatementEntry>& entries) {
    std::string out;
    for (size_t c = 0; c < kStatementColumns.size(); ++c) {
        out += (c ? "," : "") + CsvCell(std::string(kStatementColumns[c].title));
    }
    out += "\r\n";
    for (size_t row = 0; row < entries.size(); ++row) {
        for (size_t c = 0; c < kStatementColumns.size(); ++c) {
            out += (c ? "," : "") + CsvCell(StatementCellText(entries[row], row, c));
        }
        out += "\r\n";
    }
    return out;
}

std::optional<double> NumberInCell(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (*begin == '+') ++begin;  // from_chars reads no plus sign
    double value = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole text must be consumed, so "12a" fails, as does a lone "+". from_chars also accepts
    // "inf" and "nan", which the finiteness check rejects because they cannot be plotted.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<BalancePoint> BalancePoints(const std::vector<formats::StatementEntry>& entries) {
    std::vector<BalancePoint> points;
    points.reserve(entries.size());
    for (size_t row = 0; row < entries.size(); ++row) {
        const std::optional<double> when = support::ParseDateTimeText(entries[row].time);
        const std::optional<double> balance = NumberInCell(entries[row].balanceAfter);
        // Rows that fail either parse are skipped, so a point's position here can differ from its
        // row; `row` keeps the link back to the entry.
        if (when && balance) points.push_back({row, *when, *balance});
    }
    return points;
}

// Points (1, 100) and (2, 80) give (1, 100), (2, 100), (2, 80): n points make 2n - 1. The sort
// must be stable, or changes with equal times could swap and end on the wrong balance.
std::vector<ChartXY> BalanceStepLine(const std::vector<BalancePoint>& points) {
    std::vector<const BalancePoint*> ordered;
    ordered.reserve(points.size());
    for (const BalancePoint& p : points) ordered.push_back(&p);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const BalancePoint* a, const BalancePoint* b) { return a->time < b->time; });
    std::vector<ChartXY> line;
    line.reserve(points.size() * 2);
    for (const BalancePoint* p : ordered) {
        if (!line.empty()) line.push_back({p->time, line.back().y});
        line.push_back({p->time, p->balance});
    }
    return line;
}

std::vector<ChartXY> ReducePolyline(const std::vector<ChartXY>& line, double x0, double x1, int columns) {
    // The negated comparison also catches NaN bounds, and an empty range would otherwise divide by
    // zero below.
    if (columns <= 0 || !(x1 > x0) || line.size() <= static_cast<size_t>(columns) * 4) return line;
    const double perColumn = columns / (x1 - x0);
    // With x0 = 0, x1 = 10 and 100 columns, x = 3.27 falls in column 32; x = 10 gives 100 and is
    // clamped to 99.
    auto columnOf = [&](double x) { return std::clamp(static_cast<int>((x - x0) * perColumn), 0, columns - 1); };
    std::vector<ChartXY> out;
    out.reserve(static_cast<size_t>(columns) * 4);
    size_t start = 0;
    while (start < line.size()) {
        // One run of consecutive points in the same column.
        const int column = columnOf(line[start].x);
        size_t end = start + 1, low = start, high = start;
        for (; end < line.size() && columnOf(line[end].x) == column; ++end) {
            if (line[end].y < line[low].y) low = end;
            if (line[end].y > line[high].y) high = end;
        }
        // Sorting the indexes restores drawing order and puts repeats side by side. A run from 5
        // to 9 with its low at 7 and high at 5 gives 5, 5, 7, 9 and keeps 5, 7, 9.
        size_t keep[] = {start, low, high, end - 1};
        std::sort(std::begin(keep), std::end(keep));
        for (size_t i = 0; i < 4; ++i) {
            if (i == 0 || keep[i] != keep[i - 1]) out.push_back(line[keep[i]]);
        }
        start = end;
    }
    return out;
}

std::string BalancePointTip(const formats::StatementEntry& e, size_t rowIndex) {
    return "序 " + std::to_string(rowIndex + 1) + "  " + formats::StatementTimeCell(e.time) + "\n变更金额：" + e.change +
           "  最终余额：" + e.balanceAfter + "\n" + e.description;
}

std::optional<size_t> NearestPoint(const std::vector<BalancePoint>& points, double x, double y, double xPixels,
                                   double yPixels, double radius) {
    std::optional<size_t> best;
    // Squared distances avoid a root: radius 8 gives 64, so offsets of 6 and 5 pixels (61) match,
    // while 6 and 6 (72) do not.
    double bestDistance = radius * radius;
    for (size_t i = 0; i < points.size(); ++i) {
        const double dx = (points[i].time - x) * xPixels;
        const double dy = (points[i].balance - y) * yPixels;
        const double distance = dx * dx + dy * dy;
        // The equality admits a point exactly on the radius and lets the later of two equally near
        // points win. The result indexes `points`, not the entries.
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace qmesh::codes
