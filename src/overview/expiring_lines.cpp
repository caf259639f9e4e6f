#include "overview/expiring_lines.h"

#include <algorithm>

#include "overview/cell_values.h"
#include "support/date_time.h"

namespace qmesh::overview {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

ExpiryWindow::ExpiryWindow(double serverNow, int days)
    : m_nowSeconds(support::OleDateToSeconds(serverNow)), m_days(std::clamp(days, 0, kMaxExpiringDays)) {}

std::optional<int> ExpiryWindow::DayOf(const formats::LineView& line) const {
    const int64_t after = LineDateTimeSeconds(line.expiresAt) - m_nowSeconds;
    if (after <= 0 || after > m_days * kSecondsPerDay) return std::nullopt;
    return static_cast<int>((after - 1) / kSecondsPerDay);
}

}  // namespace qmesh::overview
