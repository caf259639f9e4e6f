#pragma once
// The server's log on stderr: one time-stamped line per event, or under journald one line with its priority
// ("<4>...") and no stamp of its own. Never given a password, token, voucher or code.
#include <string>
#include <string_view>

namespace qmesh::central {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

/// Lines below `level` are dropped (process-wide; Info by default).
void SetLogLevel(LogLevel level);
/// Reads "debug", "info", "warning", "error" or "off"; false for anything else.
bool ParseLogLevel(std::string_view text, LogLevel* level);

/// True when standard error is the journal stream that systemd names in $JOURNAL_STREAM ("DEVICE:INODE"), given
/// here as `journalStream` (null when unset).
bool StderrIsJournal(const char* journalStream);
/// Writes lines for the journal (sd-daemon priority prefixes, no time stamp) instead of time-stamped ones.
void SetJournalFormat(bool journal);

/// Writes one line. Control characters of the message are shown as escapes (\x0A), never written,
/// so no value can start a line of its own; a message is cut at kMaxLogLine bytes.
void Log(LogLevel level, std::string_view message);
inline constexpr size_t kMaxLogLine = 2048;

/// A value from a client, fit for a log line: control characters and backslashes escaped, cut at `maxBytes`
/// (marked with "…").
std::string LogValue(std::string_view value, size_t maxBytes = 64);
inline void LogDebug(std::string_view message) { Log(LogLevel::Debug, message); }
inline void LogInfo(std::string_view message) { Log(LogLevel::Info, message); }
inline void LogWarning(std::string_view message) { Log(LogLevel::Warning, message); }
inline void LogError(std::string_view message) { Log(LogLevel::Error, message); }

}  // namespace qmesh::central
