#pragma once
// The balance statement: one JSON object per line, lines separated by "\r\n", each object with the keys
// "时间", "原有金额", "变动金额", "最终金额", "操作结果", "操作说明".
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::formats {

/// One row of the statement, every value as the text shown for it.
struct StatementEntry {
    std::string time;           // "时间"
    std::string balanceBefore;  // "原有金额"
    std::string change;         // "变动金额"
    std::string balanceAfter;   // "最终金额"
    std::string result;         // "操作结果"
    std::string description;    // "操作说明"

    friend bool operator==(const StatementEntry&, const StatementEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const StatementEntry& entry);

/// Reads a statement text: split at "\r\n"; a line that is empty or does not parse as a JSON object is
/// skipped and takes no row. Values become texts: a JSON string unchanged, a number in the shortest form that
/// reads back to the same double (the ECMAScript number-to-text rule: 12.5, 10, 0.1, 1e+21), true and false
/// as "true" and "false". A missing key, null, an array or an object gives the empty text.
std::vector<StatementEntry> ParseStatement(std::string_view text);

/// The ECMAScript text of a number: 10, -10, 12.5, 0.1, 1e+21, 1e-7; "NaN" and "Infinity" for those values.
std::string EcmaNumberText(double value);

/// The time cell of a statement row: the "时间" text read as a date-time (support::ParseDateTimeText) and
/// written "yyyy/M/d hh:mm:ss" (2025/3/7 09:05:00); a text that is no date-time is shown unchanged.
std::string StatementTimeCell(std::string_view timeText);

/// One balance change as the central server records it.
struct StatementChange {
    double time = 0.0;  // OLE date of the change
    double balanceBefore = 0.0;
    double change = 0.0;
    double balanceAfter = 0.0;
    std::string result;
    std::string description;
};

/// One statement line (no "\r\n"): a JSON object with the six keys in table order; the time as
/// "YYYY-MM-DD HH:MM:SS", the amounts as JSON numbers, the texts as JSON strings (invalid UTF-8 replaced).
std::string BuildStatementLine(const StatementChange& change);

/// The statement text: the lines of the changes joined by "\r\n".
std::string BuildStatementText(const std::vector<StatementChange>& changes);

}  // namespace qmesh::formats
