/*
 * Turns events into single stderr lines. A message passes the level filter, is escaped and cut,
 * and is then written in the journal's format or with a local time stamp. Level and format are
 * process-wide atomics that may change while other threads log, and a mutex admits one writer to
 * stderr at a time. Callers pass client values through LogValue before putting them into a
 * message.
 */
#include "central/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace qmesh::central {
namespace {

std::atomic<LogLevel> g_level{LogLevel::Info};
std::atomic<bool> g_journal{false};
std::mutex g_mutex;

// The syslog priority of a level, as sd-daemon's "<N>" prefix gives it to journald.
int Priority(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return 7;
        case LogLevel::Info:
            return 6;
        case LogLevel::Warning:
            return 4;
        case LogLevel::Error:
        case LogLevel::Off:
            break;
    }
    return 3;
}

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "debug";
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
        case LogLevel::Off:
            break;
    }
    return "";
}

// Escapes control characters (and backslashes when asked); stops once `maxBytes` of output are reached, without cutting a
// UTF-8 sequence or an escape in two.
std::string Escaped(std::string_view text, size_t maxBytes, bool escapeBackslash, bool* cut) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes) + 8);
    *cut = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::string piece;
        if (c == '\\' && escapeBackslash) {
            piece = "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            // Two hex digits, high half first: a line feed (0x0A) becomes \x0A.
            piece = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
        } else {
            // A whole UTF-8 sequence at a time.
            size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
            // A sequence broken off at the end of the text is copied as far as it goes, without
            // reading past the end.
            length = std::min(length, text.size() - i);
            piece = std::string(text.substr(i, length));
            // The loop adds the last 1 itself.
            i += length - 1;
        }
        // A piece goes in whole or not at all: with 63 of 64 bytes used, a three-byte character is
        // dropped and the result stays at 63.
        if (out.size() + piece.size() > maxBytes) {
            *cut = true;
            break;
        }
        out += piece;
    }
    return out;
}

}  // namespace

// Doubling backslashes lets a reader tell a client's literal \x0A, shown as \\x0A, from a real
// line feed. The "…" comes on top of maxBytes, three more bytes in UTF-8.
std::string LogValue(std::string_view value, size_t maxBytes) {
    bool cut = false;
    std::string shown = Escaped(value, maxBytes, true, &cut);
    if (cut) shown += "…";
    return shown;
}

void SetLogLevel(LogLevel level) { g_level = level; }

bool StderrIsJournal(const char* journalStream) {
    if (journalStream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(journalStream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    // The variable outlives a redirection of stderr, so its presence proves nothing; descriptor 2
    // itself must have the named device and inode.
    return ::fstat(2, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

void SetJournalFormat(bool journal) { g_journal = journal; }

// The match is exact, so "Info" is refused, and *level keeps its value on failure.
bool ParseLogLevel(std::string_view text, LogLevel* level) {
    for (LogLevel l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
        if (text == LevelName(l)) {
            *level = l;
            return true;
        }
    }
    if (text == "off") {
        *level = LogLevel::Off;
        return true;
    }
    return false;
}

void Log(LogLevel level, std::string_view message) {
    // Off is the highest value and would pass the first test at any threshold, so it is refused by
    // name.
    if (level < g_level.load() || level == LogLevel::Off) return;
    // Values were escaped with LogValue already; this catches what was not, without escaping twice.
    bool cut = false;
    std::string shown = Escaped(message, kMaxLogLine, false, &cut);
    if (cut) shown += "…";
    if (g_journal.load()) {
        // The journal stamps and ranks every line itself.
        std::lock_guard lock(g_mutex);
        std::fprintf(stderr, "<%d>%s\n", Priority(level), shown.c_str());
        return;
    }
    // The stamp is taken before the lock, so lines of two threads may appear slightly out of time
    // order.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "%s.%03d %-7s %s\n", stamp, millis, LevelName(level), shown.c_str());
}

}  // namespace qmesh::central
