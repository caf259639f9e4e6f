#include "central/log_limiter.h"

#include <algorithm>

namespace qmesh::central {
namespace {

constexpr auto kWindow = std::chrono::seconds(1);

}  // namespace

LogLimiter::LogLimiter(size_t linesPerSecond, size_t maxAddresses)
    : m_linesPerSecond(std::max<size_t>(linesPerSecond, 1)), m_maxAddresses(std::max<size_t>(maxAddresses, 1)) {}

void LogLimiter::ReportSuppressed(const std::string& address, const Window& window) {
    if (window.suppressed == 0) return;
    LogWarning(std::to_string(window.suppressed) + " more lines about " + address + " suppressed");
}

void LogLimiter::Write(LogLevel level, const std::string& address, std::string_view message, Clock::time_point now) {
    {
        std::lock_guard lock(m_mutex);
        if (m_windows.size() >= m_maxAddresses && !m_windows.count(address)) {
            // Many addresses at once: forget those whose second is over, after telling what they lost.
            for (auto it = m_windows.begin(); it != m_windows.end();) {
                if (now - it->second.start < kWindow) {
                    ++it;
                    continue;
                }
                ReportSuppressed(it->first, it->second);
                it = m_windows.erase(it);
            }
            if (m_windows.size() >= m_maxAddresses) return;  // all of them busy this second: this line is lost
        }
        Window& window = m_windows[address];
        if (now - window.start >= kWindow) {
            ReportSuppressed(address, window);
            window = Window{now};
        }
        if (window.written >= m_linesPerSecond) {
            ++window.suppressed;
            return;
        }
        ++window.written;
    }
    Log(level, message);
}

}  // namespace qmesh::central
