#include "cli/line_csv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace qmesh::cli {
namespace {

using formats::LineRecord;

// Field names and members of LineRecord, in declaration order.
const std::vector<std::pair<std::string, std::string LineRecord::*>>& LineFields() {
    static const std::vector<std::pair<std::string, std::string LineRecord::*>> fields = {
        {"server", &LineRecord::server},       {"user", &LineRecord::user},
        {"password", &LineRecord::password},   {"enabled", &LineRecord::enabled},
        {"protocol", &LineRecord::protocol},   {"maxConnections", &LineRecord::maxConnections},
        {"upKbps", &LineRecord::upKbps},       {"downKbps", &LineRecord::downKbps},
        {"remark", &LineRecord::remark},       {"pickupCode", &LineRecord::pickupCode},
        {"address", &LineRecord::address},     {"project", &LineRecord::project},
        {"createdAt", &LineRecord::createdAt}, {"creator", &LineRecord::creator},
        {"expiresAt", &LineRecord::expiresAt},
    };
    return fields;
}

std::string CsvCell(const std::string& text) {
    bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                 (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                    std::isspace(static_cast<unsigned char>(text.back()))));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The column name as written, normalised: trimmed, lower case, "_" read as "-".
std::string ColumnKey(std::string_view cell) {
    std::string key = Lower(Trim(cell));
    std::replace(key.begin(), key.end(), '_', '-');
    return key;
}

bool ParseInt(std::string_view text, int32_t* value) {
    std::string t = Trim(text);
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *value);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

bool ParseFlag(std::string_view text, bool* value) {
    std::string t = Lower(Trim(text));
    if (t.empty() || t == "0" || t == "false" || t == "no") {
        *value = false;
    } else if (t == "1" || t == "true" || t == "yes") {
        *value = true;
    } else {
        return false;
    }
    return true;
}

bool IsBlank(const CsvRow& row) {
    return std::all_of(row.cells.begin(), row.cells.end(), [](const std::string& c) { return Trim(c).empty(); });
}

// Fills one field of the request from its cell; an error text for a cell that does not read.
std::string ApplyCell(const std::string& column, const std::string& cell, commands::NewLine& line) {
    if (column == "node") {
        line.nodeName = cell;
    } else if (column == "user") {
        line.user = cell;
    } else if (column == "password") {
        line.password = cell;
    } else if (column == "type") {
        line.lineType = ParseLineType(cell);
        if (line.lineType == 0) return "type \"" + cell + "\" is neither socks5 nor http";
    } else if (column == "days") {
        if (!ParseInt(cell, &line.days)) return "days \"" + cell + "\" is not a whole number";
    } else if (column == "remark") {
        line.remark = cell;
    } else if (column == "project") {
        line.project = cell;
    } else if (column == "address") {
        line.address = cell;
    } else if (column == "pickup-code") {
        line.pickupCode = cell;
        line.pickupMode = !cell.empty();
    } else if (column == "apply-limits") {
        if (!ParseFlag(cell, &line.applyLimits)) return "apply-limits \"" + cell + "\" is not true or false";
    } else if (column == "up-limit") {
        line.upLimit = cell;
    } else if (column == "down-limit") {
        line.downLimit = cell;
    } else if (column == "connection-limit") {
        line.connectionLimit = cell;
    }
    return {};
}

}  // namespace

const std::vector<std::string>& LineRecordFieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& field : LineFields()) out.push_back(field.first);
        return out;
    }();
    return names;
}

nlohmann::json LineRecordJson(const LineRecord& record) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, member] : LineFields()) object[name] = record.*member;
    return object;
}

nlohmann::json LinesToJson(const std::vector<LineRecord>& records) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& record : records) array.push_back(LineRecordJson(record));
    return array;
}

std::string LinesToCsv(const std::vector<LineRecord>& records) {
    std::string out;
    const auto& fields = LineFields();
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i].first;
    out += '\n';
    for (const auto& record : records) {
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvCell(record.*fields[i].second);
        out += '\n';
    }
    return out;
}

std::vector<CsvRow> ParseCsv(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<CsvRow> rows;
    size_t i = 0;
    int line = 1;
    // A line break at i: "\n", "\r\n", or a lone "\r" at the very end. Returns its length, 0 if none.
    auto breakAt = [&](size_t at) -> size_t {
        if (text[at] == '\n') return 1;
        if (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] == '\n')) return at + 1 == text.size() ? 1 : 2;
        return 0;
    };
    while (i < text.size()) {
        CsvRow row;
        row.line = line;
        std::string cell;
        enum class State { CellStart, Unquoted, Quoted, AfterQuote } state = State::CellStart;
        bool rowDone = false;
        while (!rowDone) {
            if (i >= text.size()) {
                if (state == State::Quoted) row.error = "unterminated quote";
                row.cells.push_back(std::move(cell));
                break;
            }
            const char c = text[i];
            const size_t lineBreak = state == State::Quoted ? 0 : breakAt(i);
            if (lineBreak) {
                row.cells.push_back(std::move(cell));
                i += lineBreak;
                ++line;
                rowDone = true;
                continue;
            }
            switch (state) {
                case State::CellStart:
                case State::Unquoted:
                    if (c == ',') {
                        row.cells.push_back(std::move(cell));
                        cell.clear();
                        state = State::CellStart;
                    } else if (c == '"' && state == State::CellStart) {
                        state = State::Quoted;
                    } else if (c == '"') {
                        row.error = "quote inside an unquoted cell";
                    } else {
                        cell += c;
                        state = State::Unquoted;
                    }
                    ++i;
                    break;
                case State::Quoted:
                    if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                    } else if (c == '"') {
                        state = State::AfterQuote;
                        ++i;
                    } else {
                        if (c == '\n') ++line;
                        cell += c;
                        ++i;
                    }
                    break;
                case State::AfterQuote:
                    if (c == ',') {
                        row.cells.push_back(std::move(cell));
                        cell.clear();
                        state = State::CellStart;
                        ++i;
                    } else {
                        row.error = "text after a closing quote";
                    }
                    break;
            }
            if (!row.error.empty()) {
                // Resume on the next physical line.
                size_t next = text.find('\n', i);
                i = next == std::string_view::npos ? text.size() : next + 1;
                ++line;
                rowDone = true;
            }
        }
        if (row.error.empty() && row.cells.size() == 1 && row.cells[0].empty()) continue;  // blank line
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::vector<std::string>& LineImportColumns() {
    static const std::vector<std::string> columns = {
        "node",    "user",        "password",     "type",     "days",       "remark",          "project",
        "address", "pickup-code", "apply-limits", "up-limit", "down-limit", "connection-limit"};
    return columns;
}

LineImport ReadLineImport(std::string_view csvText) {
    static const std::vector<std::string> required = {"node", "user", "password", "type", "days", "address"};
    LineImport out;
    std::vector<CsvRow> rows = ParseCsv(csvText);
    if (rows.empty()) {
        out.error = "no header row";
        return out;
    }
    const CsvRow& header = rows.front();
    if (!header.error.empty()) {
        out.error = "line " + std::to_string(header.line) + ": header: " + header.error;
        return out;
    }
    std::vector<std::string> columns;
    for (const auto& cell : header.cells) {
        std::string key = ColumnKey(cell);
        const auto& known = LineImportColumns();
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            out.error = "unknown column \"" + cell + "\"";
            return out;
        }
        if (std::find(columns.begin(), columns.end(), key) != columns.end()) {
            out.error = "column \"" + key + "\" appears twice";
            return out;
        }
        columns.push_back(key);
    }
    for (const auto& name : required) {
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            out.error = "missing column \"" + name + "\"";
            return out;
        }
    }

    for (size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        ImportRow item;
        item.line = row.line;
        item.request.upLimit = item.request.downLimit = item.request.connectionLimit = "-1";
        if (!row.error.empty()) {
            item.error = row.error;
        } else if (IsBlank(row)) {
            continue;
        } else if (row.cells.size() != columns.size()) {
            item.error =
                "expected " + std::to_string(columns.size()) + " cells, found " + std::to_string(row.cells.size());
        } else {
            for (size_t c = 0; c < columns.size() && item.error.empty(); ++c) {
                item.error = ApplyCell(columns[c], row.cells[c], item.request);
            }
        }
        out.rows.push_back(std::move(item));
    }
    return out;
}

int ParseLineType(std::string_view text) {
    std::string t = Lower(Trim(text));
    if (t == "socks5" || t == "1") return commands::kLineSocks5;
    if (t == "http" || t == "2") return commands::kLineHttp;
    return 0;
}

}  // namespace qmesh::cli
