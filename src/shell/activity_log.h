#pragma once
// The activity log: one entry per event, appended to the log box of the main window and inserted at the top
// of the log file in the run directory (newest entry first). Callable from any thread; the log lock makes each
// entry one unit in both places.
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace qmesh::shell {

/// The log file's name in the run directory.
inline constexpr std::string_view kActivityLogFileName = "操作日志.log";

/// The present moment as an OLE date in local time; the seam through which tests fix the time.
using LogClock = std::function<double()>;

/// The text appended to the log box: "yyyy/M/d hh:mm:ss" + text + "\r\n\r\n".
std::string FormatLogBoxEntry(double oleDate, std::string_view text);

/// The line inserted at the top of the log file (UTF-8): date-time text + three blanks + text + "\r\n".
std::string FormatLogFileLine(double oleDate, std::string_view text);

/// Inserts `utf8Line`, encoded as GBK, at the very beginning of the file at `path`, creating the file when it
/// is missing. The old content follows unchanged. Returns false when the file cannot be read or written.
bool PrependToLogFile(const std::string& path, std::string_view utf8Line);

class ActivityLog {
public:
    /// The process-wide log.
    static ActivityLog& Instance();

    /// The log box: a QPlainTextEdit or QTextEdit ("日志输出编辑框"); null detaches it. Call on the GUI thread.
    void SetLogBox(QWidget* box);
    /// The log file's path; empty writes no file.
    void SetFilePath(std::string path);
    /// Replaces the clock; an empty function restores the system clock.
    void SetClock(LogClock clock);

    /// Writes one entry. The box is updated on the GUI thread: at once when called there, else by a queued
    /// call; entries reach the box in the order they took the log lock. File failures are silent.
    void Write(std::string_view text);

private:
    ActivityLog();
    struct Impl;
    Impl* m_impl;  // lives as long as the process
};

/// ActivityLog::Instance().Write(text).
void WriteLog(std::string_view text);

/// The path of the log file in the run directory.
std::string ActivityLogPath();

}  // namespace qmesh::shell
