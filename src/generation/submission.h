#pragma once
// Line submission: turns preview rows into lines on the central server (line mode) or into lines bound to a
// pickup code (pickup mode), with the result per row, the activity-log lines, the desktop result file and the
// pickup content; then registers the pickup code. Shared by the 线路添加 page and qmeshctl lines-generate.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/pickup_codes.h"
#include "commands/result.h"
#include "commands/servers.h"
#include "formats/server_listing.h"
#include "generation/preview.h"
#include "link/server_link.h"
#include "protocol/line_type.h"

namespace qmesh::generation {

enum class SubmitMode { Lines = 0, PickupCode = 1 };

/// Texts of column 1 (生成结果) and column 2 (验证结果).
inline constexpr std::string_view kNoServerText = "服务器信息错误";
inline constexpr std::string_view kServerGoneText = "服务器信息错误-1";
inline constexpr std::string_view kBadLineText = "线路信息错误-2";
inline constexpr std::string_view kCreatedText = "添加成功";
inline constexpr std::string_view kNotPickedUpText = "未提货无法使用线路";
inline constexpr std::string_view kAwaitingVerifyText = "等待验证";
/// A row whose request went out, whose answer was lost and whose line could not be read back: it may exist.
using commands::kUnknownOutcomeText;

struct SubmitSettings {
    SubmitMode mode = SubmitMode::Lines;
    std::string remark;
    std::string project;
    protocol::LineType lineType = protocol::LineType::Socks5;
    bool verify = false;   // line mode: created rows show "等待验证" and go to `verifyRow`
    bool applyLimits = false;
    std::string connectionLimit = "-1";
    std::string upLimit = "-1";
    std::string downLimit = "-1";
    std::string pickupCode;  // pickup mode
    /// The operator's balance before the run (nullopt: not known) and whether lines cost the operator anything:
    /// the rows keep requests in flight only when the balance covers the run or the operator is not charged.
    std::optional<double> balance;
    bool charged = true;
};

/// What a run reports while it goes, and how it is stopped; every callback may be empty. Called on the submitting
/// thread.
struct SubmitEvents {
    std::function<void(size_t row, const std::string& text)> result;  // column 1
    std::function<void(size_t row, const std::string& text)> verify;   // column 2
    /// After each row, and as rows go on their way: the rows done, the lines created, the rows on their way.
    std::function<void(size_t rowsDone, int created, size_t inFlight)> progress;
    std::function<void(const std::string& text)> log;                 // activity log
    std::function<void(size_t row)> verifyRow;                        // start the verification of a created row
    /// Asked before each row: true ends the run there (the rows done so far keep their results).
    std::function<bool()> stopRequested;
};

struct SubmitReport {
    int created = 0;  // rows whose line was created
    int failed = 0;   // rows whose line was not created
    int unknown = 0;  // rows that may or may not have been created (kUnknownOutcomeText)
    std::string fileText;       // UTF-8, "\r\n" line ends: header + one line per submitted row
    std::string pickupContent;  // the bound-lines text (pickup mode)
    std::vector<std::string> results;  // column 1 per row
    std::vector<std::string> verifyTexts;  // column 2 per row
    size_t submitted = 0;                  // rows handled; fewer than the rows when the run was stopped
    bool stopped = false;
};

/// The header of the result file.
std::string ResultFileHeader(const SubmitSettings& settings);

/// Submits `rows` in order. `servers` and `clock` come from the server listing fetched at the start of the run
/// (commands::FetchServerRecords). Each row is settled by commands::SettleAddLine: a request whose answer was lost
/// is never repeated blindly, the line is read back from its server's listing first (found with its password and
/// address, created at or after `clock` and not claimed by an earlier row: created; not listed: tried again), and a
/// row that cannot be read back counts as unknown. The rows compete for the operator's balance: requests go in
/// flight only when the operator is not charged or the balance (asked once, unless given) covers the whole run;
/// otherwise one row at a time. A stop takes effect between rows, never inside a row's attempts.
SubmitReport SubmitRows(link::RequestSender& link, const std::vector<PreviewRow>& rows,
                        const std::vector<formats::ServerRecord>& servers, double clock,
                        const SubmitSettings& settings, const SubmitEvents& events = {});

/// The file name the operator typed, made safe to use under the desktop folder: "\" counts as "/", empty, "."
/// and ".." parts are dropped (so absolute paths and climbing out become relative), NUL becomes "_".
/// Subfolders stay. Empty when nothing is left.
std::string SafeResultName(std::string_view typed);

/// An empty name's replacement: three random lower-case letters.
std::string RandomFileName(RandomSource& random);

/// Writes `utf8Text` as GBK to `path` (replacing a file of that name, creating the folders on the way).
/// False with a reason when it could not be written.
bool WriteResultFile(const std::filesystem::path& path, std::string_view utf8Text, std::string* error);

/// The closing messages.
std::string LineModeClosingMessage(std::string_view name, int created, int failed, int unknown = 0);
inline constexpr std::string_view kLineModeClosingTitle = "完成";
std::string PickupClosingMessage(std::string_view name, int created, int failed, int unknown = 0);
inline constexpr std::string_view kPickupClosingTitle = "完成-已自动复制提货码";
std::string PickupFailedMessage(std::string_view name);
inline constexpr std::string_view kPickupFailedTitle = "失败";
/// Our own message when the result file could not be written (the lines are sold all the same).
std::string FileFailedMessage(const std::string& path, const std::string& reason);

/// Whether a pickup code may be issued: it must be neither known to the code query nor in the code list.
enum class CodeCheck { Free, Exists, ExistsQueryFailed, ListFailed };
CodeCheck CheckPickupCodeFree(link::RequestSender& link, const std::string& code);
std::string CodeExistsMessage(std::string_view code);

/// Registers the pickup code with its bound lines: up to five attempts; -2 (the code exists) logs "提货码已存在！！"
/// and gives up at once. After an attempt whose answer was lost the code is looked up (通讯_查询提货码): found, it
/// was registered; not found, the next attempt follows (a -2 after it is read back too); not readable, the outcome
/// is unknown.
enum class CodeRegistration { Registered, Refused, Unknown };
using PickupRegistration = commands::NewPickupCode;
CodeRegistration RegisterPickupCode(link::RequestSender& link, const PickupRegistration& registration,
                                    const std::function<void(const std::string&)>& log = {});
/// The message when a code's registration cannot be confirmed.
std::string PickupUnknownMessage(std::string_view code, std::string_view name);

/// One submission as the 线路添加 page and qmeshctl lines-generate run it, read before it starts.
struct SubmissionRequest {
    std::vector<PreviewRow> rows;
    SubmitSettings settings;
    int32_t codeDays = 0;              // pickup mode: days within which the code can be picked up
    int32_t lineDays = 0;              // pickup mode: the lines' validity, registered with the code
    std::filesystem::path resultFile;  // where the result file goes; none when empty
};

struct SubmissionOutcome {
    SubmitReport report;
    std::string fileError;  // why the result file could not be written; empty when it was or none was asked for
    CodeRegistration registration = CodeRegistration::Refused;  // pickup mode
};

/// The submission sequence: SubmitRows over `servers` (the listing fetched when the run started), then the result
/// file, then in pickup mode the code's registration with the rows submitted. A stopped run still writes the file
/// and registers the code with the rows it submitted, so that no created line is left out of either.
SubmissionOutcome RunSubmission(link::RequestSender& link, const SubmissionRequest& request,
                                const commands::ServerArray& servers, const SubmitEvents& events = {});

/// Added to the closing message of a stopped run.
std::string StoppedNote(size_t submitted, size_t rows);

}  // namespace qmesh::generation
