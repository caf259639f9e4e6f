#pragma once
// Keeps what one address can make the server write to a few lines a second, and what all of them together can
// to a few hundred: strangers sending junk must not fill the disk with warnings about it.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "central/log.h"

namespace qmesh::central {

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;

    /// Each address may write `linesPerSecond` lines a second, all addresses together `totalPerSecond`; at most
    /// `maxAddresses` are tracked at once.
    explicit LogLimiter(size_t linesPerSecond = 5, size_t maxAddresses = 4096, size_t totalPerSecond = 200);

    /// Writes the line unless the address has used up its lines of the current second, or all addresses the
    /// total; those are counted. The address's next line after that second says how many of its lines were
    /// suppressed; the first line after a second over the total says how many lines the total suppressed.
    void Write(LogLevel level, const std::string& address, std::string_view message, Clock::time_point now);
    void Write(LogLevel level, const std::string& address, std::string_view message) {
        Write(level, address, message, Clock::now());
    }

private:
    struct Window {
        Clock::time_point start;
        size_t written = 0;
        uint64_t suppressed = 0;
    };
    // Within the total budget: counts a line and tells whether it may be written (m_mutex held).
    bool TakeTotal(Clock::time_point now, std::vector<std::string>* lines);
    // Starts the next second of the total, with a line about what the last one suppressed (m_mutex held).
    void RollTotal(Clock::time_point now, std::vector<std::string>* lines);
    void ReportSuppressed(const std::string& address, const Window& window, Clock::time_point now,
                          std::vector<std::string>* lines);

    size_t m_linesPerSecond;
    size_t m_totalPerSecond;
    Window m_total;
    size_t m_maxAddresses;
    std::mutex m_mutex;
    std::map<std::string, Window> m_windows;
};

}  // namespace qmesh::central
