/*
 * Checks which lines expire within a number of days after a given moment. ExpiryWindow puts a line
 * into a 24-hour slice counted from that moment, or into none, and ExpiryHistogram counts lines by
 * that slice. ParseExpiringDays reads the number of days from typed text and refuses what it
 * cannot use.
 */
#include "overview/expiring_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "support/date_time.h"

using namespace qmesh;
using namespace qmesh::overview;

namespace {

// 2025-03-01 12:00:00 as the central server's present moment.
const double kNow = support::OleDateFromCivil({2025, 3, 1, 12, 0, 0});

formats::LineView Expiring(const std::string& expiresAt) {
    formats::LineView line;
    line.expiresAt = expiresAt;
    return line;
}

}  // namespace

TEST(ExpiryWindow, ExcludesThePresentMomentAndIncludesItsLastSecond) {
    // Days are 24-hour slices from the present moment, not calendar days: the window is open at
    // 12:00:00 on March 1 and closed at 12:00:00 on March 3.
    const ExpiryWindow window(kNow, 2);
    struct Case {
        std::string expiresAt;
        std::optional<int> day;
    };
    const Case cases[] = {
        {"2025-03-01 12:00:00", std::nullopt},  // expires now: already gone
        {"2025-03-01 11:59:59", std::nullopt},
        {"2025-03-01 12:00:01", 0},
        {"2025-03-02 12:00:00", 0},  // the first 24 hours
        {"2025-03-02 12:00:01", 1},
        {"2025-03-03 12:00:00", 1},  // present + 2 days: inside
        {"2025-03-03 12:00:01", std::nullopt},
        {"永久", std::nullopt},  // no date-time
    };
    for (const Case& c : cases) {
        std::string text = c.expiresAt;
        EXPECT_EQ(window.DayOf(Expiring(text)), c.day) << c.expiresAt;
    }
    // With zero days the start and the end coincide, and as the start is excluded nothing is
    // inside.
    EXPECT_FALSE(ExpiryWindow(kNow, 0).Contains(Expiring("2025-03-01 12:00:01")));
}

TEST(ExpiryHistogram, CountsTheLinesOfEachDay) {
    // The first two fall within 24 hours and give 2. March 4 at 12:00 is exactly three days ahead,
    // the last moment of slice 2. The other two lie outside and are not counted.
    ExpiryHistogram histogram(ExpiryWindow(kNow, 3));
    for (const char* expiresAt : {"2025-03-01 13:00:00", "2025-03-02 11:00:00", "2025-03-04 12:00:00",
                                  "2025-03-05 12:00:00", "2025-02-01 00:00:00"}) {
        std::string text = expiresAt;
        histogram.Add(Expiring(text));
    }
    EXPECT_EQ(histogram.Counts(), (std::vector<int64_t>{2, 0, 1}));
}

TEST(ExpiringDays, WholeDaysFromOneToAHundredYears) {
    // Blanks around the digits and leading zeros are accepted. A sign, a fraction, a unit or a
    // blank between digits makes the whole text invalid, unlike IntegerValue, which would read
    // "7天" as 7.
    const std::pair<const char*, int> accepted[] = {{"7", 7}, {" 30 ", 30}, {"007", 7}, {"1", 1}, {"36500", 36500}};
    for (const auto& [text, days] : accepted) EXPECT_EQ(ParseExpiringDays(text), days) << text;
    for (const char* text : {"0", "36501", "99999999999999999999", "", "-3", "+3", "1.5", "7天", "七", "3 0"})
        EXPECT_EQ(ParseExpiringDays(text), std::nullopt) << text;
}
