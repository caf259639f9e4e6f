/*
 * Checks how the texts of line records become values that can be compared: date-times become OLE
 * day numbers or whole seconds, numbers become doubles, and leading integers become 64-bit
 * integers. None of the three readers reports an error here: text that does not convert gives
 * zero, and the cases pin which texts those are. The filters and sorts rest on this, so a change
 * in what converts also moves rows.
 */
#include "overview/cell_values.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/date_time.h"

using namespace qmesh::overview;
using qmesh::support::CivilDateTime;
using qmesh::support::OleDateFromCivil;

TEST(LineDateTime, ReadsTheServersFormAndTheCommonOnes) {
    // The seconds are zero because two of the texts carry none. EXPECT_EQ compares doubles
    // exactly, so each form must reach the very same day number.
    const double expected = OleDateFromCivil({2025, 3, 7, 9, 5, 0});
    for (const char* text : {"2025-03-07 09:05:00", "2025/3/7 9:05:00", "2025年3月7日9时5分", " 2025-3-7 9:5 "})
        EXPECT_EQ(LineDateTime(text), expected) << text;
    EXPECT_EQ(LineDateTime("2025年3月7日"), OleDateFromCivil({2025, 3, 7, 0, 0, 0}));
    EXPECT_EQ(LineDateTime("2025/3/7"), OleDateFromCivil({2025, 3, 7, 0, 0, 0}));
}

TEST(LineDateTime, TheServersFormReadsAsTheGeneralReaderReadsIt) {
    // The last text has 19 characters, just like the server's form, so length alone must not
    // select a fixed-position reading. Years 0099 and 0100 lie on either side of the first year an
    // OLE date can hold.
    for (const char* text : {"2025-03-07 09:05:00", "2024-02-29 23:59:59", "2025-02-29 00:00:00", "0099-12-31 00:00:00",
                             "0100-01-01 00:00:00", "9999-12-31 23:59:59", "2025-00-10 10:00:00", "2025-01-10 24:00:00",
                             "2025-01-10 10:60:00", "2025-1-10 10:00:00x"}) {
        EXPECT_EQ(LineDateTime(text), qmesh::support::ParseDateTimeText(text).value_or(0.0)) << text;
    }
}

TEST(LineDateTime, ReadsATimeOfDayAloneOnTheFirstDay) {
    // The seconds count from midnight of the zero date, so a time alone gives its second of the
    // day: 9:05 is 32700.
    EXPECT_EQ(LineDateTimeSeconds("09:05:00"), 9 * 3600 + 5 * 60);
    EXPECT_EQ(LineDateTimeSeconds("23:59:59"), 86399);
    EXPECT_EQ(LineDateTimeSeconds("7:30"), 7 * 3600 + 30 * 60);
}

TEST(LineDateTime, WhatDoesNotConvertIsTheZeroDate) {
    for (const char* text : {"", "soon", "2025-13-01 00:00:00", "2025-02-30", "24:00:00", "9:60", "12:30:00:01",
                             "2025-03-07T09:05:00", "永久"}) {
        EXPECT_EQ(LineDateTime(text), 0.0) << text;
        EXPECT_EQ(LineDateTimeSeconds(text), 0) << text;
    }
    EXPECT_EQ(qmesh::support::CivilFromOleDate(0.0), (CivilDateTime{1899, 12, 30, 0, 0, 0}));
    // Zero lies below the seconds of any date from 1900 on, so unreadable texts sort before such
    // dates.
    EXPECT_LT(LineDateTimeSeconds("soon"), LineDateTimeSeconds("1900-01-01 00:00:00"));
}

TEST(NumberValue, ReadsWholeDecimalNumbersAndGivesZeroOtherwise) {
    // The whole text must be a number, blanks around it aside: "5x" gives 0, not 5. Giving 0 for
    // "nan" also keeps sort keys comparable, since a NaN is neither less nor greater than
    // anything.
    const std::pair<const char*, double> cases[] = {
        {"-1", -1}, {"20", 20}, {" 5 ", 5}, {"2.5", 2.5}, {"1e3", 1000}, {"", 0},     {"abc", 0},
        {"5x", 0},  {"x5", 0},  {"inf", 0}, {"nan", 0},   {"1e999", 0},  {"无限", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(NumberValue(text), value) << text;
}

TEST(IntegerValue, ReadsTheLeadingInteger) {
    // Unlike NumberValue, reading stops at the first character that does not fit, so "1.9" gives
    // 1. Values beyond 64 bits are held at the nearest limit instead of wrapping round.
    const std::pair<const char*, int64_t> cases[] = {
        {"12", 12},
        {"-10", -10},
        {"+3", 3},
        {"  7天", 7},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"1.9", 1},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(IntegerValue(text), value) << text;
}
