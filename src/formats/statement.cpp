/*
 * Reads statement texts, one JSON object per line, into entries of display texts, and writes
 * changes back as such lines. ParseStatement gives each line a fresh EntryReader, which follows
 * the parser's events and keeps only known top-level values, with numbers formatted by
 * EcmaNumberText. A line that fails to parse is dropped without affecting its neighbours.
 */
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

// Reads one statement line as SAX events, keeping only the six values of the top-level object: no document
// is built, which makes a statement of 100,000 lines several times cheaper to read.
class EntryReader : public nlohmann::json_sax<json> {
public:
    StatementEntry entry;

    bool null() override { return Value({}); }
    bool boolean(bool value) override { return Value(value ? "true" : "false"); }
    // Integers go through double as in JavaScript, so beyond 2^53 the last digits can change:
    // 9007199254740993 reads as "9007199254740992".
    bool number_integer(number_integer_t value) override { return Value(EcmaNumberText(static_cast<double>(value))); }
    bool number_unsigned(number_unsigned_t value) override {
        return Value(EcmaNumberText(static_cast<double>(value)));
    }
    bool number_float(number_float_t value, const string_t&) override { return Value(EcmaNumberText(value)); }
    bool string(string_t& value) override { return Value(std::move(value)); }
    bool binary(binary_t&) override { return Value({}); }
    bool start_object(std::size_t) override { return Open(true); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        // An unknown name sets the target to null, which discards its value. Keys of nested
        // objects leave the target alone, as their depth is 2 or more.
        if (m_depth == 1) m_target = Field(name);
        return true;
    }
    // Returning false makes sax_parse fail, so a line broken halfway is dropped whole, even when
    // some fields were already filled.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::string* Field(const std::string& name) {
        if (name == "时间") return &entry.time;
        if (name == "原有金额") return &entry.balanceBefore;
        if (name == "变动金额") return &entry.change;
        if (name == "最终金额") return &entry.balanceAfter;
        if (name == "操作结果") return &entry.result;
        if (name == "操作说明") return &entry.description;
        return nullptr;
    }
    // A value of the top-level object; a line that is a bare value is no object and stops the read.
    bool Value(std::string text) {
        if (m_depth == 0) return false;
        if (m_depth == 1 && m_target) *m_target = std::move(text);
        return true;
    }
    // Arrays and objects inside the object show nothing; the line itself must be an object.
    bool Open(bool object) {
        if (m_depth == 0 && !object) return false;
        // Clearing matters when a name occurs twice: an earlier plain value must not survive a
        // later array or object.
        if (m_depth == 1 && m_target) m_target->clear();
        ++m_depth;
        return true;
    }
    bool Close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    std::string* m_target = nullptr;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const StatementEntry& e) {
    return out << "StatementEntry{time=\"" << e.time << "\", balanceBefore=\"" << e.balanceBefore << "\", change=\""
               << e.change << "\", balanceAfter=\"" << e.balanceAfter << "\", result=\"" << e.result
               << "\", description=\"" << e.description << "\"}";
}

// Formats a number as JavaScript turns it into a string: plain decimals in the middle range, an
// exponent for very large and very small values.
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
    // For 1500 the scientific text is "1.5e+03", so digits is "15", k is 2 and n is 4. The copy
    // gives atoi the terminating null that the view lacks.
    const int n = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // the decimal point sits after n digits

    std::string out = value < 0 ? "-" : "";
    // Whole numbers are padded with zeros: "15" with n = 4 becomes "1500".
    if (k <= n && n <= 21) {
        out += digits + std::string(n - k, '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 12.5 has "125" and n = 2.
        out += digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        // Small fractions get leading zeros: 0.0025 has "25" and n = -2, giving "0." + "00" +
        // "25".
        out += "0." + std::string(-n, '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        // to_string writes no padding zeros: 1e21 has n = 22 and gives "1e+21", 1.5e-7 has n = -6
        // and gives "1.5e-7".
        out += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
    }
    return out;
}

std::vector<StatementEntry> ParseStatement(std::string_view text) {
    const std::vector<std::string_view> lines = support::SplitText(text, "\r\n");
    std::vector<StatementEntry> entries;
    entries.reserve(lines.size());
    for (std::string_view line : lines) {
        if (line.empty()) continue;
        EntryReader reader;
        if (!json::sax_parse(line.begin(), line.end(), &reader)) continue;  // no JSON object
        entries.push_back(std::move(reader.entry));
    }
    return entries;
}

std::string StatementTimeCell(std::string_view timeText) {
    const auto when = support::ParseDateTimeText(timeText);
    // A time that cannot be read is shown as it came.
    if (!when) return std::string(timeText);
    return support::FormatSlashDate(*when) + " " + support::FormatClockTime(*when);
}

std::string BuildStatementLine(const StatementChange& c) {
    // ordered_json keeps the keys in insertion order; plain json would sort them.
    nlohmann::ordered_json object;
    object["时间"] = support::FormatIsoDateTime(c.time);
    object["原有金额"] = c.balanceBefore;
    object["变动金额"] = c.change;
    object["最终金额"] = c.balanceAfter;
    object["操作结果"] = c.result;
    object["操作说明"] = c.description;
    // Indent -1 keeps the object on one line, and line breaks inside texts are escaped, so a line
    // never holds the "\r\n" that separates lines. Non-ASCII text stays unescaped, and invalid
    // UTF-8 is replaced instead of throwing.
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
