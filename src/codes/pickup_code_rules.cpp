/*
 * Holds the rule that picks expired codes, the removal of a code's bound lines and the texts that
 * report it. The removal parses the lines, sends the deletions with several under way at once and
 * books each result in the tally. That tally then feeds either the normal summary or the one for a
 * stopped run. The code itself is deleted by a separate call, whose three-way result goes into the
 * normal summary.
 */
#include "codes/pickup_code_rules.h"

#include "commands/changes.h"
#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "formats/bound_lines.h"
#include "link/reply.h"
#include "support/bool_text.h"
#include "support/date_time.h"
#include "support/in_flight.h"

namespace qmesh::codes {

using support::OleDateToSeconds;

std::string DeletionProgressCaption(int attempts) { return "删除：" + std::to_string(attempts); }

std::string ExpiredRunProgress(size_t current, size_t count) {
    return "检查进度：" + std::to_string(current) + "/" + std::to_string(count);
}

// Works in whole seconds. For a code picked up at noon on day 10 with 30 line days, the lines end
// at noon on day 40: at that very second the answer is false, one second later it is true. A code
// whose own expiry equals `now` still passes the first test.
bool QualifiesAsExpired(const formats::PickupCodeDetails& d, double now) {
    const int64_t nowSeconds = OleDateToSeconds(now);
    if (OleDateToSeconds(d.codeExpiresAt) < nowSeconds) return false;
    if (!d.pickedUp) return false;
    const int64_t linesEnd = OleDateToSeconds(support::OleDateAddDays(d.pickedUpAt, d.lineDays));
    return nowSeconds > linesEnd;
}

std::string BoundLineLogLine(std::string_view ip, std::string_view port, std::string_view user, int32_t result) {
    std::string line = "删除提货码线路：";
    line.append(ip).append(":").append(port).append("|").append(user);
    if (result == static_cast<int32_t>(protocol::DeleteLineCode::Deleted)) return line + "|成功";
    return line + "|失败！，错误码：" + std::to_string(result);
}

std::string DeletionSummary(DeletionRun run, std::optional<bool> codeDeleted, const DeletionTally& t) {
    std::string text = "提货码删除返回：" +
                       (codeDeleted ? support::BoolText(*codeDeleted) : std::string(commands::kUnknownOutcomeText)) +
                       "\r\n";
    text += "提货码绑定线路总数：" + std::to_string(t.total) + "\r\n";
    text += "删除成功：" + std::to_string(t.successes);
    text += run == DeletionRun::Selected ? "，删除失败：" : "  失败：";
    text += std::to_string(t.failures);
    // Unknown outcomes are named only when there are some, so the usual summary stays short.
    if (t.unknown > 0) text += "，" + std::string(commands::kUnknownOutcomeText) + "：" + std::to_string(t.unknown);
    text += "\r\n";
    text += "如果删除成功数量不等于总数，请到总览中搜索提货码手动删除相关线路";
    return text;
}

std::string StoppedDeletionSummary(const DeletionTally& t) {
    std::string text = "删除已停止，提货码未删除\r\n";
    text += "提货码绑定线路总数：" + std::to_string(t.total) + "\r\n";
    text += "删除成功：" + std::to_string(t.successes) + "，删除失败：" + std::to_string(t.failures);
    if (t.unknown > 0) text += "，" + std::string(commands::kUnknownOutcomeText) + "：" + std::to_string(t.unknown);
    // Each counted result raises `attempts` and exactly one of these three, so the difference
    // below comes to `notSent`. With 3 successes, 1 failure and 6 lines not sent, 4 were sent of
    // 10 deletable, and the text is given 4 and 6.
    const size_t sent = static_cast<size_t>(t.successes + t.failures + t.unknown);
    const size_t deletable = static_cast<size_t>(t.attempts) + t.notSent;
    if (deletable > sent) text += "\r\n" + commands::StoppedRunText(sent, deletable - sent);
    return text;
}

std::string DeletionSummaryTitle(DeletionRun run, std::string_view code) {
    if (run == DeletionRun::Selected) return std::string(kDeleteResultTitle);
    return "删除结果：" + std::string(code);
}

namespace {

using LineDeletion = commands::Settlement<commands::Result<protocol::DeleteLineCode>>;

// The code a log line shows for a deletion that got no answer.
constexpr int32_t kNoAnswerLogCode = -1;

}  // namespace

void RemoveBoundLines(link::RequestSender& link, const formats::PickupCodeDetails& details, DeletionTally& tally,
                      const RemovalHooks& hooks) {
    const formats::BoundLines bound = formats::ParseBoundLines(details.boundLines);
    tally.total = bound.total;
    // The lines with a line server to ask; the others are skipped like any malformed line.
    struct Target {
        // Points into `bound.lines`, so `bound` must outlive the targets and stay unchanged.
        const formats::BoundLine* line;
        std::string node;
    };
    std::vector<Target> targets;
    for (const formats::BoundLine& line : bound.lines) {
        if (std::optional<std::string> node = formats::BoundLineNodeName(line.server)) {
            targets.push_back({&line, std::move(*node)});
        }
    }
    // Up to [link] in_flight deletions on their way at once; each result is counted and logged in turn.
    // A lost answer is read back from the line's server listing, shared by the lines that need the same one.
    commands::LineReadBacks readBacks(link, 0.0);
    // Only sends and settles; it leaves the tally alone, because several calls may run at the same
    // time.
    const auto remove = [&](size_t i) {
        return commands::SettleDeleteLine(link, targets[i].node, targets[i].line->user, readBacks,
                                          commands::kDeleteBoundLineAttempts);
    };
    // The one place that changes the tally during the run. An unknown outcome returns early, so it
    // counts as neither success nor failure and its log line carries no result code.
    const auto count = [&](size_t i, LineDeletion& deletion) {
        const formats::BoundLine& line = *targets[i].line;
        ++tally.attempts;
        if (deletion.IsUnknown()) {
            ++tally.unknown;
            if (hooks.log)
                hooks.log(link::WithReason("删除提货码线路：" + line.ip + ":" + line.port + "|" + line.user + "|" +
                                               std::string(commands::kUnknownOutcomeText),
                                           deletion.reason));
            return;
        }
        ++(deletion.IsDone() ? tally.successes : tally.failures);
        // A settled deletion logs the success code whatever the last answer was, as a read-back
        // may have settled it. Otherwise the server's own number is logged, or -1 when no answer
        // came.
        const int32_t logCode = deletion.IsDone() ? static_cast<int32_t>(protocol::DeleteLineCode::Deleted)
                                : deletion.last.Answered() ? deletion.last.Number()
                                                           : kNoAnswerLogCode;
        if (hooks.log)
            hooks.log(link::WithReason(BoundLineLogLine(line.ip, line.port, line.user, logCode),
                                       deletion.IsDone() ? std::string() : deletion.reason));
    };
    const auto progress = [&](size_t, size_t inFlight) {
        if (hooks.onAttempt) hooks.onAttempt(tally.attempts, inFlight);
    };
    const size_t handled = support::RunInFlight<LineDeletion>(
        targets.size(), link.MaxInFlight(), remove, count,
        {.stop = hooks.stopRequested,
         .key = [&](size_t i) { return targets[i].node + "\n" + targets[i].line->user; },
         .progress = progress});
    // Counts well-formed targets that were never handled: 10 targets with 4 handled add 6.
    // Malformed lines are not among them.
    tally.notSent += targets.size() - handled;
}

std::optional<bool> DeleteCodeWithRetry(link::RequestSender& link, std::string_view code) {
    const auto settled = commands::SettleDeletePickupCode(link, std::string(code));
    // Tested first, since `IsDone` alone would report a lost outcome as a plain failure.
    if (settled.IsUnknown()) return std::nullopt;
    return settled.IsDone();
}

}  // namespace qmesh::codes
