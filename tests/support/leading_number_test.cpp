/*
 * Reads each text of one table as a 32-bit integer, a 64-bit integer and a real number under the
 * same rules, and compares all three with the expected values. The table covers blanks, signs,
 * trailing text, missing digits and the bounds of both integer types. A text without a number at
 * its start is expected to give 0, not an error.
 */
#include "support/leading_number.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qmesh::support;

namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// The rule sets differ from the default in one setting each: one accepts a plus in front of a
// minus, the other turns integer overflow into 0 instead of the nearest bound.
constexpr LeadingNumberRules kDefault{};
constexpr LeadingNumberRules kPlusMinus{.plusBeforeMinus = true};
constexpr LeadingNumberRules kOverflowZero{.overflow = LeadingNumberRules::Overflow::Zero};

}  // namespace

TEST(LeadingNumber, ReadsTheNumberAtTheStart) {
    struct Case {
        const char* text;
        LeadingNumberRules rules;
        // The widths are kept apart because one text can overflow the first and fit the second:
        // "2147483648" gives the 32-bit maximum here and its exact value in the 64-bit column.
        int32_t int32;
        int64_t int64;
        double real;
    };
    // Integers stop at the first character that is not a digit, while the real number reads on
    // through fraction and exponent: "2e3x" gives 2 and 2000, and ".5" gives 0 and 0.5. Saturation
    // is for integers alone: "1e999" gives 1 as an integer but 0 as a real, even under the default
    // rules.
    const Case cases[] = {
        {"12", kDefault, 12, 12, 12},
        {" \t 7天", kDefault, 7, 7, 7},
        {"-10", kDefault, -10, -10, -10},
        {"+3", kDefault, 3, 3, 3},
        {"12.5元", kDefault, 12, 12, 12.5},
        {".5", kDefault, 0, 0, 0.5},
        {"-.5", kDefault, 0, 0, -0.5},
        {"2e3x", kDefault, 2, 2, 2000},
        {"007", kDefault, 7, 7, 7},
        // No digits where the number should start.
        {"", kDefault, 0, 0, 0},
        {"   ", kDefault, 0, 0, 0},
        {"abc", kDefault, 0, 0, 0},
        {"-", kDefault, 0, 0, 0},
        {"- 5", kDefault, 0, 0, 0},
        {"\n5", kDefault, 0, 0, 0},  // only spaces and tabs count as blanks
        {".", kDefault, 0, 0, 0},
        {"inf", kDefault, 0, 0, 0},
        {"-nan", kDefault, 0, 0, 0},
        {"0x1A", kDefault, 0, 0, 0},
        // A second sign.
        {"+-5", kDefault, 0, 0, 0},
        {"+-5", kPlusMinus, -5, -5, -5},
        {" +-2.5", kPlusMinus, -2, -2, -2.5},
        {"-+5", kPlusMinus, 0, 0, 0},
        {"++5", kPlusMinus, 0, 0, 0},
        // The bounds: saturated by default, 0 when asked.
        {"2147483647", kDefault, kMax32, 2147483647, 2147483647.0},
        {"2147483648", kDefault, kMax32, 2147483648, 2147483648.0},
        {"-2147483648", kDefault, kMin32, -2147483648LL, -2147483648.0},
        {"-2147483649", kDefault, kMin32, -2147483649LL, -2147483649.0},
        {"9223372036854775807", kDefault, kMax32, kMax64, 9223372036854775807.0},
        {"-9223372036854775808", kDefault, kMin32, kMin64, -9223372036854775808.0},
        {"99999999999999999999", kDefault, kMax32, kMax64, 1e20},
        {"-99999999999999999999", kDefault, kMin32, kMin64, -1e20},
        {"9223372036854775807", kOverflowZero, 0, kMax64, 9223372036854775807.0},
        {"99999999999999999999", kOverflowZero, 0, 0, 1e20},
        {"-99999999999999999999", kOverflowZero, 0, 0, -1e20},
        {"1e999", kDefault, 1, 1, 0},
        {"-1e999", kDefault, -1, -1, 0},
    };
    for (const Case& c : cases) {
        // Names the text and its rules in the message of whichever of the three checks fails,
        // since the checks themselves show only numbers.
        SCOPED_TRACE(std::string("text: \"") + c.text + "\"" + (c.rules.plusBeforeMinus ? ", plus before minus" : "") +
                     (c.rules.overflow == LeadingNumberRules::Overflow::Zero ? ", overflow gives 0" : ""));
        EXPECT_EQ(LeadingInt32(c.text, c.rules), c.int32);
        EXPECT_EQ(LeadingInt64(c.text, c.rules), c.int64);
        // Compares with a tolerance of a few units in the last place. Values such as
        // 9223372036854775807.0 are rounded by the literal anyway, a double having too few bits
        // for them.
        EXPECT_DOUBLE_EQ(LeadingReal(c.text, c.rules), c.real);
    }
}
