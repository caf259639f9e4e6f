/*
 * Reads cell and operator texts as date-times and numbers, giving 0 instead of an error for text
 * it cannot read. LineDateTime tries three readers in turn, the cheap fixed form first, then the
 * general reader, then a bare time of day. LineDateTimeSeconds builds on it for comparisons.
 */
#include "overview/cell_values.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "support/date_time.h"
#include "support/leading_number.h"

namespace qmesh::overview {
namespace {

// Removes spaces and tabs only; other white space stays and makes the readers below refuse the
// text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "H:MM" or "H:MM:SS", one or two digits each, as seconds of the day.
std::optional<int64_t> TimeOfDaySeconds(std::string_view text) {
    int fields[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (count < 3) {
        size_t digits = 0;
        int value = 0;
        // Takes at most two digits, so in "123:00" the third digit meets the check for ':' and the
        // text is refused.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 2; ++i, ++digits)
            value = value * 10 + (text[i] - '0');
        if (digits == 0) return std::nullopt;
        fields[count++] = value;
        if (i == text.size()) break;
        if (text[i] != ':') return std::nullopt;
        ++i;
    }
    // "9" alone ends with count 1 and is no time of day. "9:05" ends with count 2, its seconds
    // still 0, and gives 32700.
    if (i != text.size() || count < 2) return std::nullopt;
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
    return int64_t{fields[0]} * 3600 + fields[1] * 60 + fields[2];
}

// The central server's own form, "YYYY-MM-DD HH:MM:SS", read directly: it stands in every line twice, and the
// general reader would give the same value at several times the cost.
std::optional<double> ServerDateTime(std::string_view t) {
    static constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
    if (t.size() != kPattern.size()) return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        // A 'd' in the pattern stands for any digit; every other character must match exactly.
        if (kPattern[i] == 'd' ? !digit : t[i] != kPattern[i]) return std::nullopt;
    }
    auto number = [&](size_t at, size_t digits) {
        int value = 0;
        for (size_t i = at; i < at + digits; ++i) value = value * 10 + (t[i] - '0');
        return value;
    };
    const support::CivilDateTime civil{number(0, 4),  number(5, 2),  number(8, 2),
                                       number(11, 2), number(14, 2), number(17, 2)};
    // The pattern lets through digits such as month 13, so the fields are checked before
    // conversion.
    if (!support::IsValidCivil(civil)) return std::nullopt;
    return support::OleDateFromCivil(civil);
}

}  // namespace

double LineDateTime(std::string_view text) {
    if (const auto date = ServerDateTime(text)) return *date;
    if (const auto date = support::ParseDateTimeText(text)) return *date;
    if (const auto seconds = TimeOfDaySeconds(Trim(text))) return support::OleDateFromSeconds(*seconds);
    return 0.0;
}

int64_t LineDateTimeSeconds(std::string_view text) { return support::OleDateToSeconds(LineDateTime(text)); }

double NumberValue(std::string_view text) {
    text = Trim(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check turns "20M" into 0
    // rather than 20. It also reads "inf" and "nan", which isfinite rejects.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

int64_t IntegerValue(std::string_view text) { return support::LeadingInt64(text); }

}  // namespace qmesh::overview
