#include "codes/pickup_code_rules.h"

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

std::string DeletionSummary(DeletionRun run, bool codeDeleted, const DeletionTally& t) {
    std::string text = "提货码删除返回：" + support::BoolText(codeDeleted) + "\r\n";
    text += "提货码绑定线路总数：" + std::to_string(t.total) + "\r\n";
    text += "删除成功：" + std::to_string(t.successes);
    text += run == DeletionRun::Selected ? "，删除失败：" : "  失败：";
    text += std::to_string(t.failures);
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
    return text;
}

std::string DeletionSummaryTitle(DeletionRun run, std::string_view code) {
    if (run == DeletionRun::Selected) return std::string(kDeleteResultTitle);
    return "删除结果：" + std::string(code);
}

namespace {

// What one deletion came to: deleted or not (nullopt: unknown), the code a log line shows, and, without an answer,
// why.
struct Deletion {
    std::optional<bool> deleted;
    int32_t logCode = 0;  // the server's code, or kNoAnswerLogCode
    std::string reason;
};

// The code a log line shows for a deletion that got no answer.
constexpr int32_t kNoAnswerLogCode = -1;

// One deletion. After a lost answer the line is looked up: no longer listed, it was deleted; still listed, the
// server did not delete it; unknown when it cannot be looked up.
Deletion DeleteOnceMore(link::RequestSender& link, std::string_view node, std::string_view user) {
    const auto deleted = commands::DeleteLine(link, node, user);
    if (!deleted.MayHaveArrived())
        return {deleted.Ok(), deleted.Answered() ? deleted.Number() : kNoAnswerLogCode, deleted.reason};
    const auto found = commands::FindListedLine(link, node, user);
    if (!found.Ok()) return {std::nullopt, kNoAnswerLogCode, found.reason};
    if (found.value) return {false, kNoAnswerLogCode, deleted.reason};
    return {true, static_cast<int32_t>(protocol::DeleteLineCode::Deleted), {}};
}

}  // namespace

void RemoveBoundLines(link::RequestSender& link, const formats::PickupCodeDetails& details, DeletionTally& tally,
                      const RemovalHooks& hooks) {
    const formats::BoundLines bound = formats::ParseBoundLines(details.boundLines);
    tally.total = bound.total;
    // The lines with a line server to ask; the others are skipped like any malformed line.
    struct Target {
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
    const auto remove = [&](size_t i) {
        Deletion deletion = DeleteOnceMore(link, targets[i].node, targets[i].line->user);
        if (deletion.deleted && !*deletion.deleted)
            deletion = DeleteOnceMore(link, targets[i].node, targets[i].line->user);
        return deletion;
    };
    const auto count = [&](size_t i, Deletion& deletion) {
        const formats::BoundLine& line = *targets[i].line;
        ++tally.attempts;
        if (!deletion.deleted) {
            ++tally.unknown;
            if (hooks.log)
                hooks.log(link::WithReason("删除提货码线路：" + line.ip + ":" + line.port + "|" + line.user + "|" +
                                               std::string(commands::kUnknownOutcomeText),
                                           deletion.reason));
            return;
        }
        ++(*deletion.deleted ? tally.successes : tally.failures);
        if (hooks.log) {
            hooks.log(
                link::WithReason(BoundLineLogLine(line.ip, line.port, line.user, deletion.logCode), deletion.reason));
        }
    };
    const auto progress = [&](size_t, size_t inFlight) {
        if (hooks.onAttempt) hooks.onAttempt(tally.attempts, inFlight);
    };
    support::RunInFlight<Deletion>(
        targets.size(), link.MaxInFlight(), remove, count,
        {.stop = hooks.stopRequested,
         .key = [&](size_t i) { return targets[i].node + "\n" + targets[i].line->user; },
         .progress = progress});
}

bool DeleteCodeWithRetry(link::RequestSender& link, std::string_view code) {
    if (commands::DeletePickupCode(link, code).Ok()) return true;
    return commands::DeletePickupCode(link, code).Ok();
}

}  // namespace qmesh::codes
