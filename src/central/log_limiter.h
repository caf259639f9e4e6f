#pragma once
// Keeps what one address can make the server write to a few lines a second: a stranger sending junk must not
// fill the disk with warnings about it.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "central/log.h"

namespace qmesh::central {

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;

    /// Each address may write `linesPerSecond` lines a second; at most `maxAddresses` are tracked at once.
    explicit LogLimiter(size_t linesPerSecond = 5, size_t maxAddresses = 4096);

    /// Writes the line unless the address has used up its lines of the current second; those are counted, and
    /// the address's next line after that second says how many were suppressed.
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
    static void ReportSuppressed(const std::string& address, const Window& window);

    size_t m_linesPerSecond;
    size_t m_maxAddresses;
    std::mutex m_mutex;
    std::map<std::string, Window> m_windows;
};

}  // namespace qmesh::central
