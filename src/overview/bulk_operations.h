#pragma once
// The bulk operations on selected overview rows as pure texts and rules: the questions, the per-line log lines,
// the progress and summary texts, the failure reasons, and the text of copied lines. The page asks the questions,
// sends the requests and shows the texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.h"
#include "formats/line_listing.h"
#include "overview/overview_table.h"

namespace qmesh::overview {

enum class BulkOperation { Delete, ChangeRemark, ChangeProject, AddHours, ChangeProtocol };

/// The reason a per-line log line gives when an answer was lost and the line could not be read back.
inline constexpr std::string_view kUnknownReason = "结果未知，请查询后再处理";

/// Counts of one run. `shortOfBalance` failures (hours only) are counted in `failed` as well.
struct BulkCounts {
    int ok = 0;
    int failed = 0;
    int shortOfBalance = 0;
    int unknown = 0;  // answers lost, and the lines' listing could not tell
    int notSent = 0;  // lines left out: the operator stopped the run before them
};

/// What a stopped run adds to its final status and summary, before the count of lines left out.
inline constexpr std::string_view kStoppedNote = "已停止，未处理：";

/// The cells a request run reads from a selected row.
struct BulkTarget {
    std::string server;  // 所属服务器 cell
    std::string user;    // 用户名 cell
};

inline constexpr std::string_view kNothingSelectedMessage = "未选择线路！";
inline constexpr std::string_view kEmptyInputMessage = "输入内容为空，取消修改";
inline constexpr std::string_view kBadProtocolMessage = "协议选择错误，取消修改";
inline constexpr std::string_view kBlankTitle = " ";
inline constexpr std::string_view kConfirmTitle = "请确认";
inline constexpr std::string_view kNoRightTitle = "权限不足";
inline constexpr std::string_view kNoDeleteRightMessage = "当前用户没有删除线路权限";
inline constexpr std::string_view kNoHoursRightMessage = "当前用户没有增减线路时长权限";
inline constexpr std::string_view kCopiedMessage = "已将选择线路文本复制至剪辑版，直接粘贴即可";
inline constexpr std::string_view kCopiedTitle = "完成";

/// The line server identifier of a 所属服务器 cell: the text after its last "&", empty without one.
std::string_view LineServerIdentifier(std::string_view serverCell);

/// The input box of an operation (prompt and title); empty texts for the delete, which asks for nothing.
struct BulkInputBox {
    std::string_view prompt;
    std::string_view title;
};
BulkInputBox BulkInput(BulkOperation operation);

/// The last line of a confirmation: the window takes input during the run, and 停止 (停止线路操作) ends it after the
/// lines under way.
inline constexpr std::string_view kDeleteRunNote =
    "删除过程中窗口可继续使用，点击“停止”可中止删除（已删除的线路不会恢复）";
inline constexpr std::string_view kChangeRunNote =
    "修改过程中窗口可继续使用，点击“停止”可中止修改（已修改的线路不会还原）";

/// The Yes/No confirmation for `count` selected lines. The hours operation names its direction from the
/// integer value of `hoursInput` (more than 0 adds, anything else subtracts) and repeats the input as typed.
std::string BulkConfirmation(BulkOperation operation, size_t count, std::string_view hoursInput = {});

/// One line's answer in a bulk operation, whatever the operation's command.
struct BulkAnswer {
    bool ok = false;
    bool mayHaveArrived = false;  // no answer, but the request went out
    std::string reason;           // why there was no answer
    std::string_view failure;     // the reason text of a failure (empty for one without)
    bool shortOfBalance = false;  // the hours could not be paid
};

/// The reason text of a line whose request got no answer.
inline constexpr std::string_view kBulkConnectionFailed = "服务器连接失败";

/// What every command's result says alike.
template <class Result>
BulkAnswer BulkAnswerOf(const Result& result) {
    BulkAnswer answer;
    answer.ok = result.Ok();
    answer.mayHaveArrived = result.MayHaveArrived();
    answer.reason = result.reason;
    if (!result.Answered()) answer.failure = kBulkConnectionFailed;
    return answer;
}

/// A delete, hours or change result as a bulk answer, with the reason text of each failure the command names.
BulkAnswer ReadBulkAnswer(const commands::Result<protocol::DeleteLineCode>& result);
BulkAnswer ReadBulkAnswer(const commands::Result<protocol::AddLineHoursCode>& result);
BulkAnswer ReadBulkAnswer(const commands::Result<protocol::Acceptance>& result);

/// The activity-log line of one line's result. Never carries the password.
std::string BulkLogLine(BulkOperation operation, bool success, std::string_view reason, std::string_view server,
                        std::string_view user);

/// The status label while the run goes on, and after it (a stopped run adds kStoppedNote and the lines left out).
std::string BulkProgressText(BulkOperation operation, const BulkCounts& counts);
std::string BulkFinalStatus(BulkOperation operation, const BulkCounts& counts);

/// The summary box: text and title. A stopped run names the lines left out before the closing hint.
std::string BulkSummary(BulkOperation operation, const BulkCounts& counts);
std::string_view BulkSummaryTitle(BulkOperation operation);

/// The cells of a row that the copy reads.
struct CopiedLine {
    std::string enabled;     // 允许: "√" or "×"
    std::string lineType;    // 线路类型
    std::string user;        // 用户名
    std::string password;    // 密码
    std::string expiryDate;  // 到期日期
    std::string expiryTime;  // 到期时间
    std::string address;     // 对应线路
};

/// The copy's cells of a row's 16 texts.
CopiedLine CopiedLineOf(const std::array<std::string, kOverviewColumnCount>& cells);

/// The line record behind a row's 16 texts, as far as the row shows it: the protocol back as "1"/"2", the
/// expiry as "yyyy/M/d hh:mm:ss", the enabled mark as "真"/"假". Copy templates read it.
formats::LineRecord LineRecordOfRow(const std::array<std::string, kOverviewColumnCount>& cells);

/// The clipboard text of copied lines (in row order): a format line, then the http lines, then all others as
/// the Sock5 group; each line "ip|port|user|password|expiry\r\n", a disabled line showing "线路未启用！".
std::string BuildLineCopyText(const std::vector<CopiedLine>& lines);

}  // namespace qmesh::overview
