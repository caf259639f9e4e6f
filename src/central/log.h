#pragma once
// The server's log on stderr: one time-stamped line per event. Never given a password, token, voucher or code.
#include <string_view>

namespace qmesh::central {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

/// Lines below `level` are dropped (process-wide; Info by default).
void SetLogLevel(LogLevel level);
/// Reads "debug", "info", "warning", "error" or "off"; false for anything else.
bool ParseLogLevel(std::string_view text, LogLevel* level);

void Log(LogLevel level, std::string_view message);
inline void LogDebug(std::string_view message) { Log(LogLevel::Debug, message); }
inline void LogInfo(std::string_view message) { Log(LogLevel::Info, message); }
inline void LogWarning(std::string_view message) { Log(LogLevel::Warning, message); }
inline void LogError(std::string_view message) { Log(LogLevel::Error, message); }

}  // namespace qmesh::central
