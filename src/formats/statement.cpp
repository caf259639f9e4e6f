#include "formats/statement.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>

#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::formats {
namespace {

using nlohmann::json;

std::string ValueText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    if (it->is_number()) return EcmaNumberText(it->get<double>());
    return {};  // null, arrays and objects show nothing
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StatementEntry& e) {
    return out << "StatementEntry{time=\"" << e.time << "\", balanceBefore=\"" << e.balanceBefore << "\", change=\""
               << e.change << "\", balanceAfter=\"" << e.balanceAfter << "\", result=\"" << e.result
               << "\", description=\"" << e.description << "\"}";
}

std::string EcmaNumberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0) return "0";  // -0 as well
    // Shortest round-trip digits in scientific form, as "d.ddde±x".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    if (ec != std::errc()) return "0";
    const std::string_view sci(buf, end - buf);
    const size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    const int k = static_cast<int>(digits.size());
    const int n = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // the decimal point sits after n digits

    std::string out = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits + std::string(n - k, '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(-n, '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
    }
    return out;
}

std::vector<StatementEntry> ParseStatement(std::string_view text) {
    std::vector<StatementEntry> entries;
    for (std::string_view line : support::SplitText(text, "\r\n")) {
        if (line.empty()) continue;
        const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!object.is_object()) continue;  // also the "discarded" value of a failed parse
        entries.push_back({ValueText(object, "时间"), ValueText(object, "原有金额"), ValueText(object, "变动金额"),
                           ValueText(object, "最终金额"), ValueText(object, "操作结果"),
                           ValueText(object, "操作说明")});
    }
    return entries;
}

std::string StatementTimeCell(std::string_view timeText) {
    const auto when = support::ParseDateTimeText(timeText);
    if (!when) return std::string(timeText);
    return support::FormatSlashDate(*when) + " " + support::FormatClockTime(*when);
}

std::string BuildStatementLine(const StatementChange& c) {
    nlohmann::ordered_json object;
    object["时间"] = support::FormatIsoDateTime(c.time);
    object["原有金额"] = c.balanceBefore;
    object["变动金额"] = c.change;
    object["最终金额"] = c.balanceAfter;
    object["操作结果"] = c.result;
    object["操作说明"] = c.description;
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string BuildStatementText(const std::vector<StatementChange>& changes) {
    std::string out;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (i) out += "\r\n";
        out += BuildStatementLine(changes[i]);
    }
    return out;
}

}  // namespace qmesh::formats
