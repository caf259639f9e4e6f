#include "support/leading_number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qmesh::support {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text after the leading blanks and the sign, with the sign's verdict in `negative`.
std::string_view AfterSign(std::string_view text, const LeadingNumberRules& rules, bool* negative) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    *negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        *negative = text[i++] == '-';
        if (rules.plusBeforeMinus && !*negative && i < text.size() && text[i] == '-') {
            *negative = true;
            ++i;
        }
    }
    return text.substr(i);
}

template <typename Integer>
Integer LeadingInteger(std::string_view text, const LeadingNumberRules& rules) {
    static_assert(sizeof(Integer) <= sizeof(int64_t));
    constexpr int64_t kLowest = std::numeric_limits<Integer>::lowest();
    constexpr int64_t kHighest = std::numeric_limits<Integer>::max();
    bool negative = false;
    const std::string_view digits = AfterSign(text, rules, &negative);
    // Counted towards the negative side, which holds the lowest value too.
    const int64_t limit = negative ? kLowest : -kHighest;
    int64_t value = 0;
    for (size_t i = 0; i < digits.size() && IsDigit(digits[i]); ++i) {
        const int digit = digits[i] - '0';
        if (value < (limit + digit) / 10) {  // value * 10 - digit would pass the limit
            if (rules.overflow == LeadingNumberRules::Overflow::Zero) return 0;
            return static_cast<Integer>(negative ? kLowest : kHighest);
        }
        value = value * 10 - digit;
    }
    return static_cast<Integer>(negative ? value : -value);
}

}  // namespace

int32_t LeadingInt32(std::string_view text, LeadingNumberRules rules) { return LeadingInteger<int32_t>(text, rules); }

int64_t LeadingInt64(std::string_view text, LeadingNumberRules rules) { return LeadingInteger<int64_t>(text, rules); }

double LeadingReal(std::string_view text, LeadingNumberRules rules) {
    bool negative = false;
    const std::string_view rest = AfterSign(text, rules, &negative);
    // Only a digit or a point followed by a digit starts a number, so from_chars never reads "inf" or "nan".
    const bool digitFirst = !rest.empty() && IsDigit(rest[0]);
    const bool pointDigit = rest.size() > 1 && rest[0] == '.' && IsDigit(rest[1]);
    if (!digitFirst && !pointDigit) return 0.0;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (error != std::errc() || !std::isfinite(value)) return 0.0;
    return negative ? -value : value;
}

}  // namespace qmesh::support
