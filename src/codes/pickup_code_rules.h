#pragma once
// The pickup-code manager as pure texts and rules: its messages, the expiry rule of 删除过期提货码, the
// deletion tally with its log lines and summaries, and the removal of a code's bound lines through the link.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "formats/pickup_code_details.h"
#include "link/server_link.h"

namespace qmesh::codes {

inline constexpr std::string_view kTwoBlanksTitle = "  ";
inline constexpr std::string_view kConnectionFailedMessage = "连接服务器失败";
inline constexpr std::string_view kNoCodesMessage = "没有查询到任何提货码";
inline constexpr std::string_view kNoCodesTitle = "数据为空";
inline constexpr std::string_view kCodeMissingMessage = "提货码不存在，请刷新提货码列表";
inline constexpr std::string_view kNoCodeSelectedMessage = "未选择提货码";
inline constexpr std::string_view kCodeCopiedMessage = "已复制，直接粘贴即可";
inline constexpr std::string_view kNoDeleteRightMessage = "当前用户没有删除提货码权限";
inline constexpr std::string_view kNoRightTitle = "权限不足";
inline constexpr std::string_view kNoCodesListedMessage = "无提货码，请先刷新";
inline constexpr std::string_view kConfirmDeleteMessage =
    "确认删除选中提货码？提货码绑定的线路越多，删除时长越长，耐心等待结果即可！\r\n"
    "注意删除提货码会将绑定的线路一并删除！！！";
inline constexpr std::string_view kConfirmTitle = "请确认";
inline constexpr std::string_view kDeleteResultTitle = "删除结果";
/// The progress line of a deletion while it starts.
inline constexpr std::string_view kDeletingCaption = "删除中";
/// The progress line after the operator stopped a deletion.
inline constexpr std::string_view kStoppedCaption = "已停止";
/// The activity-log line when expired codes are judged by the central server's clock (no [clock] url is set).
inline constexpr std::string_view kServerClockLogLine =
    "删除过期提货码：未设置网络时间（[clock] url），以中央服务器时间为准";

/// "删除：" + the attempt count: the progress of 删除提货码 while bound lines are deleted.
std::string DeletionProgressCaption(int attempts);
/// "检查进度：" + the code being looked at + "/" + the listed codes: the progress of 删除过期提货码.
std::string ExpiredRunProgress(size_t current, size_t count);

/// The expiry rule: the code is deleted by 删除过期提货码 when its own expiry is not earlier than `now`, it has
/// been picked up, and `now` is strictly later than the pickup plus `lineDays` calendar days. Date-times
/// compare as points in time, to the second.
bool QualifiesAsExpired(const formats::PickupCodeDetails& details, double now);

/// One code's deletion: its bound-line total, the lines deleted and not deleted, and the attempts made.
struct DeletionTally {
    size_t total = 0;
    int successes = 0;
    int failures = 0;
    int attempts = 0;
    int unknown = 0;  // answer lost and the line could not be looked up: it may or may not be deleted
    size_t notSent = 0;  // deletable lines not sent because the run was stopped
};

/// The activity-log line of one bound line's deletion: "删除提货码线路：" + ip:port|user + "|成功", or
/// "|失败！，错误码：" + the result code. Never carries the password.
std::string BoundLineLogLine(std::string_view ip, std::string_view port, std::string_view user, int32_t result);

/// Which run a summary closes; they differ in the failure count's wording and the title.
enum class DeletionRun { Selected, Expired };

/// The summary message of one deleted code.
/// `codeDeleted` nullopt: the code's deletion is of unknown outcome.
std::string DeletionSummary(DeletionRun run, std::optional<bool> codeDeleted, const DeletionTally& tally);
/// Its title: "删除结果", or "删除结果：" + the code for the expired run.
std::string DeletionSummaryTitle(DeletionRun run, std::string_view code);
/// The message of a code whose deletion the operator stopped while its bound lines were deleted: the code is
/// left, and the counts say how far the removal came and how many lines were not sent (commands::StoppedRunText).
std::string StoppedDeletionSummary(const DeletionTally& tally);

/// What RemoveBoundLines reports as it goes.
struct RemovalHooks {
    /// As each line's result comes in (in line order) and as lines go on their way: the results so far (of every
    /// code of the tally) and the lines on their way.
    std::function<void(int attempts, size_t inFlight)> onAttempt;
    std::function<void(const std::string& line)> log;  // the activity-log line of each result
    /// Before each line's request (from any of the run's threads): true sends no more; those on their way end.
    std::function<bool()> stopRequested;
};

/// RemoveBoundLines: "通讯_删除线路" for each well-formed bound line whose server text names a node (sent once
/// more when the answer is not 1); malformed lines are skipped and count only in the total. Fills `tally`. A log
/// line of a request without an answer ends with the reason (link::WithReason). Up to the link's MaxInFlight
/// deletions are on their way at once; results are counted and logged in line order. Sends no more once
/// `hooks.stopRequested` says so.
void RemoveBoundLines(link::RequestSender& link, const formats::PickupCodeDetails& details, DeletionTally& tally,
                      const RemovalHooks& hooks);

/// "通讯_删除提货码" settled (commands::SettleDeletePickupCode: sent once more when the answer is not 1, a lost
/// answer read back): true when deleted, nullopt when its outcome is unknown.
std::optional<bool> DeleteCodeWithRetry(link::RequestSender& link, std::string_view code);

}  // namespace qmesh::codes
