#pragma once
// Line verification: proves that a proxy line works the way a buyer would use it, by asking an IP lookup
// service through the proxy which address the request came from. The generation page hands each new row to a
// VerifyRunner; qmeshctl calls VerifyFields directly.
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "verify/lookup_answers.h"
#include "verify/socks5_probe.h"

#include "protocol/line_type.h"

namespace qmesh::support {
class Settings;
}

namespace qmesh::verify {

/// The texts column "验证结果" shows.
inline constexpr std::string_view kVerifying = "验证中";
inline constexpr std::string_view kFailed = "线路验证未通过！";
inline constexpr std::string_view kUnknownType = "err 未知协议";
inline constexpr std::string_view kBadLineText = "线路信息错误";
/// What a verification shows when the settings name no lookup service for the line's type.
inline constexpr std::string_view kNoVerifyService = "未设置验证服务（[verify]）";

struct VerifySettings {
    std::string lookupPageUrl;  // the lookup page of http lines (its path is "/ipJson.jsp")
    LookupServices services;    // the two lookup services of socks5 lines
    int startDelayMs = 500;     // before a row is read: the row has just been written
    int retryDelayMs = 100;     // between the two attempts
};

/// The settings [verify] lookup_page_url, lookup1_host, lookup2_host and lookup_port (default 80).
VerifySettings ReadVerifySettings(const support::Settings& settings);

/// The setting a line of `type` needs and `settings` lack: "[verify] lookup1_host" for socks5 lines (when neither
/// lookup host is set), "[verify] lookup_page_url" for http lines; empty when nothing is missing.
std::string MissingVerifySetting(const VerifySettings& settings, protocol::LineType type);

/// What a verification ended with: the text for column "验证结果", and whether the line answered.
struct VerifyOutcome {
    std::string text;
    bool answered = false;
};

/// Verifies one line of the given type: up to two attempts, retryDelayMs apart. Socks5 lines go through
/// Socks5Probe ("Sock5 " + result), http lines fetch the lookup page through the proxy ("http " + result); no type
/// gives "err 未知协议"; settings without the type's lookup service "未设置验证服务（[verify]）" (nothing is tried);
/// no answer "线路验证未通过！". Blocks for up to a few network waits.
VerifyOutcome VerifyFields(const LineFields& line, std::optional<protocol::LineType> lineType,
                           const VerifySettings& settings);

/// One row of the generation list, as a verification sees it.
struct VerifyRow {
    std::string lineText;                            // column 0: IP/port/user/password/validity
    std::function<std::optional<protocol::LineType>()> lineType;  // read when the verification starts
    std::function<void(const std::string&)> show;    // writes column 2 of the row, provided the list still exists
};

/// The whole verification of a row: waits startDelayMs, shows "线路信息错误" for a malformed line text, else
/// "验证中" and then VerifyFields' text. Returns what was shown last.
VerifyOutcome VerifyLine(const VerifyRow& row, const VerifySettings& settings);

/// Runs verifications (or any task) on at most `maxConcurrent` threads; a thread starts when a task arrives and
/// all are busy, and stays until the runner goes. Tasks run on the worker threads: a row's `show` must post its
/// text to the thread that owns the list. The destructor drops tasks that have not started and waits for the
/// running ones.
class VerifyRunner {
public:
    explicit VerifyRunner(int maxConcurrent = 32);
    ~VerifyRunner();
    VerifyRunner(const VerifyRunner&) = delete;
    VerifyRunner& operator=(const VerifyRunner&) = delete;

    void Submit(std::function<void()> task);
    /// Queues VerifyLine of the row.
    void SubmitRow(VerifyRow row, const VerifySettings& settings);
    /// Blocks until every submitted task has run.
    void WaitIdle();
    /// The most threads that ran at once.
    int PeakThreads() const;

private:
    void Work();

    const int m_maxConcurrent;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    int m_busy = 0;  // tasks running
    int m_peak = 0;
    bool m_stopping = false;
};

}  // namespace qmesh::verify
