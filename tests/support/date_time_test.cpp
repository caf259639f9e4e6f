/*
 * Tests conversions between OLE dates (days since 1899-12-30 as a double), calendar fields,
 * seconds and text. The hard part is the sign rule: before the epoch the whole part counts days
 * backwards while the fraction still counts forward from midnight, so ordering and arithmetic on
 * the raw numbers go wrong there. The text tests build on the conversions, formatting and parsing
 * the same OLE values. Exact comparison of doubles is deliberate throughout, except where the
 * clock is read.
 */
#include "support/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

using namespace qmesh::support;

namespace {
// One second as a fraction of a day, the unit of OLE dates.
constexpr double kSecond = 1.0 / 86400.0;
const double k20250307 = 45723.0;  // 2025-03-07 00:00
}  // namespace

TEST(OleDate, ConvertsToCivilIncludingNegativeDates) {
    struct Case {
        double ole;
        CivilDateTime civil;
    };
    // Example: -1.75 splits into day -1, which is 1899-12-29, and 0.75 of a day, which is 18:00.
    // For the same reason -0.5 and 0.5 both mean noon on 1899-12-30.
    const Case cases[] = {
        {0.0, {1899, 12, 30, 0, 0, 0}},
        {1.0, {1899, 12, 31, 0, 0, 0}},
        {2.75, {1900, 1, 1, 18, 0, 0}},
        {60.0, {1900, 2, 28, 0, 0, 0}},  // no 1900-02-29: OLE dates are plain Gregorian
        {61.0, {1900, 3, 1, 0, 0, 0}},
        {k20250307 + (9 * 3600 + 5 * 60 + 7) * kSecond, {2025, 3, 7, 9, 5, 7}},
        {-1.0, {1899, 12, 29, 0, 0, 0}},
        // Before the epoch the fraction is still the time of day, counted forward from the day's start.
        {-1.25, {1899, 12, 29, 6, 0, 0}},
        {-1.75, {1899, 12, 29, 18, 0, 0}},
        {-0.5, {1899, 12, 30, 12, 0, 0}},
        {-36522.0, {1800, 1, 1, 0, 0, 0}},
        {kOleDateMin, {100, 1, 1, 0, 0, 0}},
        {kOleDateMax, {9999, 12, 31, 0, 0, 0}},
        {0.99999999, {1899, 12, 31, 0, 0, 0}},  // rounds to the nearest second, carrying into the next day
        {-1.99999999, {1899, 12, 30, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CivilFromOleDate(c.ole), c.civil) << "ole " << c.ole;
        // Compares calendar fields and not the doubles, because some inputs do not come back as
        // the same number: -0.5 returns as 0.5, and 0.99999999 as 1.0.
        EXPECT_EQ(CivilFromOleDate(OleDateFromCivil(c.civil)), c.civil) << "ole " << c.ole;
    }
}

TEST(OleDate, ConvertsFromCivilWithTheOleSignConvention) {
    EXPECT_EQ(OleDateFromCivil({1899, 12, 29, 6, 0, 0}), -1.25);
    EXPECT_EQ(OleDateFromCivil({1899, 12, 29, 18, 0, 0}), -1.75);
    EXPECT_EQ(OleDateFromCivil({1899, 12, 30, 12, 0, 0}), 0.5);  // never -0.5
    EXPECT_EQ(OleDateFromCivil({2025, 3, 7, 0, 0, 0}), k20250307);
    EXPECT_EQ(OleDateFromCivil({100, 1, 1, 0, 0, 0}), kOleDateMin);
}

TEST(OleDate, RoundTripsEverySecondPattern) {
    for (double ole : {-657434.0, -1000.3, -2.0, -1.5, -0.25, 0.0, 0.25, 1.5, 45723.123, 2958465.99}) {
        // Some inputs are not whole seconds. For 45723.123 the fraction is 10627.2 s, which rounds
        // to 02:57:07; from there on the fields must stay stable.
        const CivilDateTime c = CivilFromOleDate(ole);
        EXPECT_EQ(CivilFromOleDate(OleDateFromCivil(c)), c) << ole;
        EXPECT_TRUE(IsValidCivil(c)) << ole;
    }
}

TEST(OleDate, ClampsOutOfRangeAndNaN) {
    // Values below the range clamp to the first midnight, values above it to the last second of
    // the last day. NaN takes the lower end.
    EXPECT_EQ(CivilFromOleDate(-1e12), (CivilDateTime{100, 1, 1, 0, 0, 0}));
    EXPECT_EQ(CivilFromOleDate(1e12), (CivilDateTime{9999, 12, 31, 23, 59, 59}));
    EXPECT_EQ(CivilFromOleDate(std::numeric_limits<double>::infinity()), (CivilDateTime{9999, 12, 31, 23, 59, 59}));
    EXPECT_EQ(CivilFromOleDate(std::nan("")), (CivilDateTime{100, 1, 1, 0, 0, 0}));
    EXPECT_EQ(FormatDateTimeText(std::nan("")), "100年1月1日");
}

TEST(OleDate, NormalisesCivilFieldsOutOfRange) {
    EXPECT_EQ(CivilFromOleDate(OleDateFromCivil({2024, 13, 1, 0, 0, 0})), (CivilDateTime{2025, 1, 1, 0, 0, 0}));
    // 29 February 2025 does not exist and carries to 1 March; 23:59:60 then carries to midnight of
    // 2 March.
    EXPECT_EQ(CivilFromOleDate(OleDateFromCivil({2025, 2, 29, 23, 59, 60})), (CivilDateTime{2025, 3, 2, 0, 0, 0}));
}

TEST(OleDate, SecondsOrderPointsInTimeAcrossTheEpoch) {
    // -1.75 (1899-12-29 18:00) is later than -1.25 (06:00) although it is the smaller number.
    EXPECT_GT(OleDateToSeconds(-1.75), OleDateToSeconds(-1.25));
    // 06:00 on 1899-12-29 is 18 hours before the epoch's midnight.
    EXPECT_EQ(OleDateToSeconds(-1.25), -18 * 3600);
    EXPECT_EQ(OleDateFromSeconds(-18 * 3600), -1.25);
    EXPECT_EQ(OleDateAddDays(-1.25, 1), 0.25);
    EXPECT_EQ(OleDateAddDays(0.25, -1), -1.25);
    // Two days before 06:00 on 12-30 is 06:00 on 12-28, or -2.25. Plain subtraction would give
    // -1.75, which is 18:00 on 12-29, so day steps have to go through real time.
    EXPECT_EQ(OleDateAddDays(0.25, -2), -2.25);
    EXPECT_EQ(CivilFromOleDate(OleDateAddDays(k20250307, 30)), (CivilDateTime{2025, 4, 6, 0, 0, 0}));
}

TEST(OleDate, FromUnixTime) {
    EXPECT_EQ(OleDateFromUnixSeconds(0), 25569.0);
    // The Unix value is 20154 days and 32707 s: day 25569 + 20154 = 45723, at 09:05:07.
    EXPECT_EQ(CivilFromOleDate(OleDateFromUnixSeconds(1741338307)), (CivilDateTime{2025, 3, 7, 9, 5, 7}));
    // The local clock lies within a day of UTC.
    EXPECT_NEAR(OleNow(), OleDateFromUnixSeconds(std::time(nullptr)), 1.0);
}

TEST(DateTimeText, WritesDownToTheLastNonZeroField) {
    struct Case {
        CivilDateTime civil;
        const char* text;
    };
    // Trailing zero fields are left out, but a zero before a non-zero field is written, as in
    // 0时0分7秒.
    const Case cases[] = {
        {{2025, 3, 7, 0, 0, 0}, "2025年3月7日"},        {{2025, 3, 7, 9, 0, 0}, "2025年3月7日9时"},
        {{2025, 3, 7, 9, 5, 0}, "2025年3月7日9时5分"},  {{2025, 3, 7, 9, 5, 7}, "2025年3月7日9时5分7秒"},
        {{2025, 3, 7, 0, 5, 0}, "2025年3月7日0时5分"},  {{2025, 12, 31, 0, 0, 7}, "2025年12月31日0时0分7秒"},
        {{1899, 12, 29, 6, 0, 0}, "1899年12月29日6时"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTimeText(OleDateFromCivil(c.civil)), c.text);
}

TEST(DateTimeText, Pictures) {
    const double when = OleDateFromCivil({2025, 3, 7, 21, 5, 0});
    EXPECT_EQ(FormatIsoDateTime(when), "2025-03-07 21:05:00");
    // Out-of-range values are clamped before formatting, and the year is padded to four digits.
    // The slash and dash forms below pad nothing.
    EXPECT_EQ(FormatIsoDateTime(-1e9), "0100-01-01 00:00:00");  // the ends of the OLE range
    EXPECT_EQ(FormatIsoDateTime(1e9), "9999-12-31 23:59:59");
    EXPECT_EQ(FormatSlashDate(when), "2025/3/7");
    EXPECT_EQ(FormatDashDate(when), "2025-3-7");
    EXPECT_EQ(FormatClockTime(when), "21:05:00");
    EXPECT_EQ(FormatClockTime(OleDateFromCivil({2025, 3, 7, 9, 5, 0})), "09:05:00");
}

TEST(DateTimeText, ParsesTheAcceptedForms) {
    const double at0905 = OleDateFromCivil({2025, 3, 7, 9, 5, 0});
    struct Case {
        const char* text;
        double ole;
    };
    // Dates may use dashes, slashes, dots or the Chinese units, without leading zeros. Seconds or
    // the whole time may be missing, and outer blanks are ignored.
    const Case cases[] = {
        {"2025-03-07 09:05:00", at0905}, {"2025/3/7 9:05:00", at0905},       {"2025.3.7 9:5", at0905},
        {"2025年3月7日9时5分", at0905},  {"2025年3月7日 9时5分0秒", at0905}, {"  2025-03-07 09:05:00  ", at0905},
        {"2025-03-07", k20250307},       {"2025年3月7日", k20250307},        {"1899-12-29 06:00:00", -1.25},
    };
    for (const auto& c : cases) {
        auto ole = ParseDateTimeText(c.text);
        // Has to be an assertion that ends the test, since the next line dereferences the
        // optional.
        ASSERT_TRUE(ole.has_value()) << c.text;
        EXPECT_EQ(*ole, c.ole) << c.text;
    }
}

TEST(DateTimeText, RefusesWhatIsNoDateTime) {
    // Parsing is strict where OleDateFromCivil is lenient: hour 24, minute 60, month 13 and 29
    // February 2025 are refused, not carried over. Year 99 lies below the OLE range.
    for (const char* text : {"", "   ", "2025-03", "abc", "2025-13-01", "2025-02-29", "2025-03-07 24:00:00",
                             "2025-03-07 09:60:00", "0099-12-31", "2025-03-07 09:05:00:01", "2025月3年7日",
                             "2025-03-07x", "20250307", "1234567890-1-1", "2025-03-07T09:05:00"}) {
        EXPECT_FALSE(ParseDateTimeText(text).has_value()) << text;
    }
}

TEST(DateTimeText, IsoFormRoundTrips) {
    // These values are whole days or exact halves and quarters of a day, so the text with whole
    // seconds loses nothing and the doubles can be compared exactly.
    for (double ole : {-657434.0, -1.25, 0.0, 45723.5, 2958465.0}) {
        auto back = ParseDateTimeText(FormatIsoDateTime(ole));
        ASSERT_TRUE(back.has_value()) << ole;
        EXPECT_EQ(*back, ole);
    }
}
