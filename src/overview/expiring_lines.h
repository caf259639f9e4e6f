#pragma once
// Lines about to expire: those whose expiry falls after the central server's present moment and at most a number
// of days after it. The present moment is the server's (通讯_获取服务器时间), not this machine's.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/line_listing.h"

namespace qmesh::overview {

/// The longest window asked for: a hundred years.
inline constexpr int kMaxExpiringDays = 36500;

/// The days of the console's expiry chart: one bar per day.
inline constexpr int kExpiryChartDays = 30;

/// The days field of the console's "即将到期" query: whole days from 1 to kMaxExpiringDays, digits only (blanks
/// around them aside); nullopt for anything else, which the query refuses with kExpiringDaysMessage.
std::optional<int> ParseExpiringDays(std::string_view text);
inline constexpr std::string_view kExpiringDaysMessage = "即将到期天数须为 1 到 36500 之间的整数（整天）";
inline constexpr std::string_view kExpiringDaysTitle = "参数错误";

class ExpiryWindow {
public:
    /// The window (serverNow, serverNow + days]; `serverNow` is an OLE date, `days` from 0 to kMaxExpiringDays.
    ExpiryWindow(double serverNow, int days);

    int Days() const { return m_days; }
    /// The day of the window the line expires in (0: within 24 hours of the present moment); nullopt when the
    /// line's expiry is outside the window (or does not read as a date-time).
    std::optional<int> DayOf(const formats::LineView& line) const;
    bool Contains(const formats::LineView& line) const { return DayOf(line).has_value(); }

private:
    int64_t m_nowSeconds;
    int m_days;
};

/// Counts the lines of a window per day: Add each line, read Counts() (one entry per day of the window).
class ExpiryHistogram {
public:
    explicit ExpiryHistogram(const ExpiryWindow& window) : m_window(window), m_counts(window.Days(), 0) {}
    void Add(const formats::LineView& line) {
        if (const std::optional<int> day = m_window.DayOf(line)) ++m_counts[*day];
    }
    const std::vector<int64_t>& Counts() const { return m_counts; }

private:
    ExpiryWindow m_window;
    std::vector<int64_t> m_counts;
};

}  // namespace qmesh::overview
