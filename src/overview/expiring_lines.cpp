/*
 * Reads the day count of an expiry query and sorts lines into 24-hour days counted from the
 * server's time.
 */
#include "overview/expiring_lines.h"

#include <algorithm>

#include "overview/cell_values.h"
#include "support/date_time.h"

namespace qmesh::overview {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

std::optional<int> ParseExpiringDays(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    int days = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        days = days * 10 + (c - '0');
        if (days > kMaxExpiringDays) return std::nullopt;  // before it could overflow
    }
    if (days < 1) return std::nullopt;
    return days;
}

// Clamping keeps m_days from going negative, which ExpiryHistogram needs when it sizes its counts
// by Days().
ExpiryWindow::ExpiryWindow(double serverNow, int days)
    : m_nowSeconds(support::OleDateToSeconds(serverNow)), m_days(std::clamp(days, 0, kMaxExpiringDays)) {}

std::optional<int> ExpiryWindow::DayOf(const formats::LineView& line) const {
    const int64_t after = LineDateTimeSeconds(line.expiresAt) - m_nowSeconds;
    if (after <= 0 || after > m_days * kSecondsPerDay) return std::nullopt;
    // The 1 taken off puts a full day's end in the day it closes: 86400 seconds after gives day 0,
    // 86401 gives day 1. The window's last second thus gives m_days - 1, the last index of the
    // histogram.
    return static_cast<int>((after - 1) / kSecondsPerDay);
}

}  // namespace qmesh::overview
