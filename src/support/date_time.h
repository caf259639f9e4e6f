#pragma once
// Date-times: OLE automation dates (double days since 1899-12-30 00:00, the fraction being the time of day)
// as the wire carries them, their civil fields, and the texts the system writes and reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmesh::support {

/// The earliest and latest days an OLE date may name: 100-01-01 and 9999-12-31 (any time of that day).
inline constexpr double kOleDateMin = -657434.0;
inline constexpr double kOleDateMax = 2958465.0;

/// The civil fields of a date-time, to the second.
struct CivilDateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

/// True when the fields name a real moment between 100-01-01 00:00:00 and 9999-12-31 23:59:59.
bool IsValidCivil(const CivilDateTime& civil);

/// Converts an OLE date to its civil fields, rounded to the nearest second. Negative dates follow the OLE
/// convention: the integer part counts days back from 1899-12-30 and the fraction's magnitude is the time
/// of day (-1.25 is 1899-12-29 06:00). Values outside the OLE range are clamped to it; NaN reads as the
/// earliest moment.
CivilDateTime CivilFromOleDate(double oleDate);

/// Converts civil fields to an OLE date (the inverse of CivilFromOleDate). Fields out of their ranges are
/// normalised (month 13 is January of the next year, second 60 the next minute).
double OleDateFromCivil(const CivilDateTime& civil);

/// Seconds since 1899-12-30 00:00 on a straight time line (negative before it), rounded to the nearest
/// second. Unlike raw OLE values these compare and add as points in time.
int64_t OleDateToSeconds(double oleDate);

/// The OLE date of a count of seconds since 1899-12-30 00:00 (the inverse of OleDateToSeconds).
double OleDateFromSeconds(int64_t seconds);

/// Adds whole calendar days (negative to go back), correct across 1899-12-30.
double OleDateAddDays(double oleDate, int64_t days);

/// The OLE date of a Unix time (seconds since 1970-01-01 00:00 UTC), taken as a civil time without zone.
double OleDateFromUnixSeconds(int64_t unixSeconds);

/// The present moment as an OLE date, in the machine's local time (as the system clock of a desktop reads).
double OleNow();

/// The date-time text of logs and detail texts: year "年" month "月" day "日", then, when the second is not
/// zero, hour "时" minute "分" second "秒"; else, when the minute is not zero, hour "时" minute "分"; else,
/// when the hour is not zero, hour "时". No leading zeros: "2025年3月7日9时5分", "2025年3月7日" at midnight.
std::string FormatDateTimeText(double oleDate);

/// "YYYY-MM-DD HH:MM:SS" with leading zeros, the form the central server writes date-times in listings.
std::string FormatIsoDateTime(double oleDate);
/// FormatIsoDateTime into `out`, which takes its 19 characters (no terminating zero).
void PutIsoDateTime(double oleDate, char* out);

/// Date picture "yyyy/M/d": four-digit year, month and day without leading zeros ("2025/3/7").
std::string FormatSlashDate(double oleDate);

/// Date picture "yyyy-M-d": four-digit year, month and day without leading zeros ("2025-3-7").
std::string FormatDashDate(double oleDate);

/// Time picture "hh:mm:ss", 24-hour, two digits each ("09:05:00", "21:00:00").
std::string FormatClockTime(double oleDate);

/// Reads a date-time text: three to six decimal numbers (year, month, day, then optionally hour, minute,
/// second; missing ones are 0), separated by any run of "-", "/", ".", ":", blanks, or each followed by its
/// marker 年, 月, 日, 时, 分, 秒. Accepts "2025-03-07 09:05:00", "2025/3/7 9:05:00", "2025年3月7日9时5分" and
/// "2025年3月7日". Leading and trailing blanks are ignored. nullopt when the text is no valid date-time.
std::optional<double> ParseDateTimeText(std::string_view text);

}  // namespace qmesh::support
