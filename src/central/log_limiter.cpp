/*
 * Counts lines in one-second windows, one per address and one for all addresses together, and
 * writes a line only when both have room. A window starts with the first line after the previous
 * one ran out, not on a clock second, and what it suppressed is told only when a later call
 * replaces it. Every count is guarded by m_mutex; the writing itself happens after it is released.
 */
#include "central/log_limiter.h"

#include <algorithm>

namespace qmesh::central {
namespace {

constexpr auto kWindow = std::chrono::seconds(1);

}  // namespace

// Limits of zero are raised to 1.
LogLimiter::LogLimiter(size_t linesPerSecond, size_t maxAddresses, size_t totalPerSecond)
    : m_linesPerSecond(std::max<size_t>(linesPerSecond, 1)),
      m_totalPerSecond(std::max<size_t>(totalPerSecond, 1)),
      m_maxAddresses(std::max<size_t>(maxAddresses, 1)) {}

void LogLimiter::RollTotal(Clock::time_point now, std::vector<std::string>* lines) {
    if (now - m_total.start < kWindow) return;
    if (m_total.suppressed > 0)
        lines->push_back(std::to_string(m_total.suppressed) + " lines about clients suppressed (at most " +
                         std::to_string(m_totalPerSecond) + " a second)");
    m_total = Window{now};
}

bool LogLimiter::TakeTotal(Clock::time_point now, std::vector<std::string>* lines) {
    RollTotal(now, lines);
    if (m_total.written >= m_totalPerSecond) {
        ++m_total.suppressed;
        return false;
    }
    ++m_total.written;
    return true;
}

void LogLimiter::ReportSuppressed(const std::string& address, const Window& window, Clock::time_point now,
                                  std::vector<std::string>* lines) {
    if (window.suppressed == 0) return;
    // The notice about an address takes a line of the total like any other, so many addresses
    // reporting at once stay within that limit.
    if (TakeTotal(now, lines)) lines->push_back(std::to_string(window.suppressed) + " more lines about " + address + " suppressed");
}

void LogLimiter::Write(LogLevel level, const std::string& address, std::string_view message, Clock::time_point now) {
    std::vector<std::string> warnings;  // written after the lock is let go, before the line
    bool write = false;
    {
        std::lock_guard lock(m_mutex);
        // A return in here leaves only the lambda, so notices gathered up to that point are still
        // written below.
        [&] {
            // The map is swept only when it is full and the address is new; a tracked address
            // never pays for it.
            if (m_windows.size() >= m_maxAddresses && !m_windows.count(address)) {
                // Many addresses at once: forget those whose second is over, after telling what they lost.
                for (auto it = m_windows.begin(); it != m_windows.end();) {
                    if (now - it->second.start < kWindow) {
                        ++it;
                        continue;
                    }
                    ReportSuppressed(it->first, it->second, now, &warnings);
                    it = m_windows.erase(it);
                }
                if (m_windows.size() >= m_maxAddresses) {
                    // All of them busy this second: the line is lost, and counted with the total.
                    RollTotal(now, &warnings);
                    ++m_total.suppressed;
                    return;
                }
            }
            Window& window = m_windows[address];
            if (now - window.start >= kWindow) {
                ReportSuppressed(address, window, now, &warnings);
                window = Window{now};
            }
            // At 5 lines a second, a burst of 8 writes 5 and leaves suppressed at 3, which the
            // address's first line after that second reports.
            if (window.written >= m_linesPerSecond) {
                ++window.suppressed;
                return;
            }
            write = TakeTotal(now, &warnings);  // a line the total suppresses is counted there alone
            if (write) ++window.written;
        }();
    }
    for (const auto& warning : warnings) LogWarning(warning);
    if (write) Log(level, message);
}

}  // namespace qmesh::central
