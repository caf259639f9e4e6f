/*
 * Converts between OLE dates, civil fields and texts by way of one pivot, whole seconds since
 * 1899-12-30 on a straight time line. Reading goes from OleDateToSeconds through CivilFromSeconds
 * to the formatters; building goes from civil fields, Unix time or parsed text to
 * OleDateFromSeconds. Both ends of the pivot clamp to the OLE range, so the formatters see only
 * years 100 to 9999. Day arithmetic is done on the pivot because raw OLE values do not add up
 * across the epoch.
 */
#include "support/date_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qmesh::support {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 1899-12-30 counted in days from 1970-01-01.
constexpr int64_t kOleEpochDays = -25569;
constexpr int64_t kMinSeconds = static_cast<int64_t>(kOleDateMin) * kSecondsPerDay;
// The last day counts in full, up to 23:59:59.
constexpr int64_t kMaxSeconds = static_cast<int64_t>(kOleDateMax) * kSecondsPerDay + kSecondsPerDay - 1;
// More days than the whole OLE range holds; used to keep day arithmetic far from overflow.
constexpr int64_t kSpanDays = 4'000'000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years run from March here, so January and February belong to the year before and a leap day
    // comes last, where it shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year, 0 for 1 March; 153 days per five months gives the 31/30
    // pattern. 7 March gives 0 + 7 - 1 = 6.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years always has 146097 days; 719468 is the distance from 0000-03-01 to
    // 1970-01-01. 2025-03-07 gives 5 * 146097 + 9137 - 719468 = 20154.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and eras.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out of the day count before dividing, so that the last day of a leap
    // year does not spill into the next year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// `month` must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

// Division rounding down rather than toward zero, so that the remainder stays non-negative for
// times before the epoch.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Expects seconds already clamped. -64800 gives day -1 and rest 21600, which is 1899-12-29 06:00.
CivilDateTime CivilFromSeconds(int64_t seconds) {
    CivilDateTime c;
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const int64_t rest = seconds - days * kSecondsPerDay;
    CivilFromDays(days + kOleEpochDays, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

// snprintf returns the length the text needs, not what fitted, so a format must stay below 64
// bytes; the longest here, a full Chinese date, takes 17.
std::string Printf(const char* format, int a, int b, int c) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, format, a, b, c);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

bool IsValidCivil(const CivilDateTime& c) {
    if (c.year < 100 || c.year > 9999 || c.month < 1 || c.month > 12) return false;
    // Relies on the month check above, since DaysInMonth does not check its index.
    if (c.day < 1 || c.day > DaysInMonth(c.year, c.month)) return false;
    return c.hour >= 0 && c.hour < 24 && c.minute >= 0 && c.minute < 60 && c.second >= 0 && c.second < 60;
}

int64_t OleDateToSeconds(double oleDate) {
    // NaN has to leave first: clamp would pass it through, and llround has no defined result for
    // it.
    if (std::isnan(oleDate)) return kMinSeconds;
    // Bounds a little beyond the range keep the conversion to integer defined; the clamp below is exact.
    oleDate = std::clamp(oleDate, kOleDateMin - 1.0, kOleDateMax + 1.0);
    // OLE dates before the epoch carry the time of day as a positive fraction of a negative day number.
    const double dayPart = std::trunc(oleDate);
    // -1.25 splits into -1 and 0.25 and becomes -0.75 linear days, or -64800 seconds.
    const double linearDays = dayPart + std::fabs(oleDate - dayPart);
    const auto seconds = static_cast<int64_t>(std::llround(linearDays * kSecondsPerDay));
    // Rounding can step past the end: 23:59:59.6 on the last day rounds to the next midnight and
    // is brought back to 23:59:59.
    return std::clamp(seconds, kMinSeconds, kMaxSeconds);
}

double OleDateFromSeconds(int64_t seconds) {
    seconds = std::clamp(seconds, kMinSeconds, kMaxSeconds);
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const double fraction = static_cast<double>(seconds - days * kSecondsPerDay) / kSecondsPerDay;
    // Before the epoch the time of day is subtracted to restore the OLE form: -64800 seconds are
    // day -1 and fraction 0.25, hence -1.25.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

CivilDateTime CivilFromOleDate(double oleDate) { return CivilFromSeconds(OleDateToSeconds(oleDate)); }

double OleDateFromCivil(const CivilDateTime& c) {
    // Normalise the month first so that DaysFromCivil sees 1..12; the other fields carry by plain addition.
    const int64_t months = static_cast<int64_t>(c.year) * 12 + (c.month - 1);
    // Month 13 of 2024 makes 24300 months, which is year 2025, month 1; rounding down lets month 0
    // become December of the year before.
    const int64_t year = FloorDiv(months, 12);
    const int64_t month = months - year * 12 + 1;
    // Counts from the first of the month, so a day past its end runs on: 30 February 2025 becomes
    // 2 March.
    const int64_t days = DaysFromCivil(year, month, 1) + (c.day - 1) - kOleEpochDays;
    const int64_t seconds = days * kSecondsPerDay + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second;
    return OleDateFromSeconds(seconds);
}

double OleDateAddDays(double oleDate, int64_t days) {
    days = std::clamp<int64_t>(days, -kSpanDays, kSpanDays);  // beyond the span the result clamps anyway
    // Adding to the raw value would fail across the epoch: -1.25 plus 2 is 0.75, read as 18:00,
    // whereas the seconds give 1.25 and keep 06:00.
    return OleDateFromSeconds(OleDateToSeconds(oleDate) + days * kSecondsPerDay);
}

double OleDateFromUnixSeconds(int64_t unixSeconds) {
    // Clamping comes before the subtraction below, which could overflow on extreme input.
    unixSeconds = std::clamp(unixSeconds, -kSpanDays * kSecondsPerDay, kSpanDays * kSecondsPerDay);
    return OleDateFromSeconds(unixSeconds - kOleEpochDays * kSecondsPerDay);
}

double OleNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Adding the zone's offset, daylight saving included, makes the zoneless result read like the
    // local clock.
    return OleDateFromUnixSeconds(static_cast<int64_t>(now) + local.tm_gmtoff);
}

std::string FormatDateTimeText(double oleDate) {
    const CivilDateTime c = CivilFromOleDate(oleDate);
    std::string out = Printf("%d年%d月%d日", c.year, c.month, c.day);
    // The time is written down to its last non-zero field; midnight adds nothing.
    if (c.second != 0) {
        // Zero fields above the last non-zero one are kept: five seconds past nine is "9时0分5秒".
        out += Printf("%d时%d分%d秒", c.hour, c.minute, c.second);
    } else if (c.minute != 0) {
        out += std::to_string(c.hour) + "时" + std::to_string(c.minute) + "分";
    } else if (c.hour != 0) {
        out += std::to_string(c.hour) + "时";
    }
    return out;
}

std::string FormatIsoDateTime(double oleDate) {
    std::string text(19, '\0');
    PutIsoDateTime(oleDate, text.data());
    return text;
}

void PutIsoDateTime(double oleDate, char* out) {
    const CivilDateTime c = CivilFromOleDate(oleDate);
    // Digit by digit (the OLE range keeps the year within four): a line listing writes two of these per line.
    std::memcpy(out, "0000-00-00 00:00:00", 19);
    // Fills a field from its last digit backwards, leaving the template's zeros and separators in
    // place around it.
    const auto put = [&](size_t at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, c.year, 4);
    put(5, c.month, 2);
    put(8, c.day, 2);
    put(11, c.hour, 2);
    put(14, c.minute, 2);
    put(17, c.second, 2);
}

std::string FormatSlashDate(double oleDate) {
    const CivilDateTime c = CivilFromOleDate(oleDate);
    // The padding matters only for years below 1000: year 100 is written "0100".
    return Printf("%04d/%d/%d", c.year, c.month, c.day);
}

std::string FormatDashDate(double oleDate) {
    const CivilDateTime c = CivilFromOleDate(oleDate);
    return Printf("%04d-%d-%d", c.year, c.month, c.day);
}

std::string FormatClockTime(double oleDate) {
    const CivilDateTime c = CivilFromOleDate(oleDate);
    return Printf("%02d:%02d:%02d", c.hour, c.minute, c.second);
}

std::optional<double> ParseDateTimeText(std::string_view text) {
    static constexpr std::string_view kMarkers[] = {"年", "月", "日", "时", "分", "秒"};
    static constexpr std::string_view kSeparators = "-/.: \t";
    int fields[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    size_t i = 0;
    auto isDigit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (i < text.size()) {
        // A seventh number fails here, so fractional seconds such as "09:05:00.5" after a date are
        // refused.
        if (count == 6 || !isDigit(i)) return std::nullopt;
        // At most 9 digits, so that the value cannot overflow.
        int value = 0;
        for (size_t start = i; isDigit(i); ++i) {
            if (i - start == 9) return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        fields[count++] = value;
        // A number ends at its own marker or at a run of separators (or at the end of the text).
        bool delimited = false;
        const std::string_view rest = text.substr(i);
        for (int m = 0; m < 6; ++m) {
            if (!rest.starts_with(kMarkers[m])) continue;
            // A marker must fit its number's position: 时 after the third number is refused, as the
            // day is expected there.
            if (m != count - 1) return std::nullopt;
            i += kMarkers[m].size();
            delimited = true;
        }
        // Blanks or separators may also follow a marker, and a run at the end of the text is
        // accepted.
        while (i < text.size() && kSeparators.find(text[i]) != std::string_view::npos) {
            ++i;
            delimited = true;
        }
        if (!delimited && i < text.size()) return std::nullopt;
    }
    if (count < 3) return std::nullopt;
    const CivilDateTime c{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
    // Must precede the conversion, which would silently turn "2025-02-30" into 2 March instead of
    // refusing it.
    if (!IsValidCivil(c)) return std::nullopt;
    return OleDateFromCivil(c);
}

}  // namespace qmesh::support
