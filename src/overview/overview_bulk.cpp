// The bulk operations of the overview list's context menu, and the copy of lines as text.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "commands/changes.h"
#include "commands/lines.h"
#include "link/reply.h"
#include "overview/cell_values.h"
#include "overview/line_template.h"
#include "overview/overview_model.h"
#include "overview/overview_page.h"
#include "overview/overview_table.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "support/in_flight.h"

namespace qmesh::overview {
namespace {

using shell::DialogIcon;
using shell::Dialogs;

// One line's outcome: done, not done, or unknown (nullopt), with the answer's texts.
struct LineOutcome {
    std::optional<bool> done;
    BulkAnswer sent;
};

template <class R>
LineOutcome OutcomeOf(const commands::Settlement<R>& settled) {
    LineOutcome outcome{settled.IsDone(), ReadBulkAnswer(settled.last)};
    if (settled.IsUnknown()) outcome.done = std::nullopt;
    if (!settled.last.Answered()) outcome.sent.reason = settled.reason;
    return outcome;
}

// The operation for one line, settled. `text` is the remark or the project, `number` the protocol or hours.
LineOutcome SettleForLine(link::RequestSender& link, commands::LineReadBacks& readBacks, BulkOperation operation,
                          const std::string& node, const std::string& user, const std::string& text, int32_t number) {
    switch (operation) {
        case BulkOperation::Delete:
            return OutcomeOf(commands::SettleDeleteLine(link, node, user, readBacks));
        case BulkOperation::ChangeRemark:
            return OutcomeOf(commands::SettleChangeLine(link, node, user, std::nullopt, text, std::nullopt, readBacks));
        case BulkOperation::ChangeProject:
            return OutcomeOf(commands::SettleChangeLine(link, node, user, std::nullopt, std::nullopt, text, readBacks));
        case BulkOperation::AddHours:
            return OutcomeOf(commands::SettleAddLineHours(link, node, user, number));
        case BulkOperation::ChangeProtocol:
            // The number was checked to be a line type before the run.
            return OutcomeOf(commands::SettleChangeLine(link, node, user, protocol::LineTypeFromWire(number),
                                                        std::nullopt, std::nullopt, readBacks));
    }
    return {};
}

}  // namespace

void OverviewPage::RunBulkOperation(BulkOperation operation) {
    if (!m_services.link) return;
    if (m_jobs.Busy(kLaneBulk)) return ShowMessage(kBulkBusyMessage, kBlankTitle);
    // A query rewrites the rows: the selection would name rows of the next result.
    if (m_jobs.Busy(kLaneQuery)) return ShowMessage(kBulkDuringQueryMessage, kBlankTitle);
    Dialogs& dialogs = Dialogs::Current();
    // The rows as selected now: the run works on their texts whatever the list shows later.
    const OverviewSelection selection = Selection();
    const std::vector<size_t>& rows = selection.rows;
    if (rows.empty()) return ShowMessage(kNothingSelectedMessage, kBlankTitle);
    if (operation == BulkOperation::Delete && m_services.allows && !m_services.allows(protocol::Command::DeleteLine))
        return ShowMessage(kNoDeleteRightMessage, kNoRightTitle);
    if (operation == BulkOperation::AddHours && m_services.allows &&
        !m_services.allows(protocol::Command::AddLineHours))
        return ShowMessage(kNoHoursRightMessage, kNoRightTitle);

    // The questions: the hours ask for their input first, the others confirm first.
    auto confirm = [&](std::string_view hoursInput) {
        return dialogs.AskYesNo(window(), BulkConfirmation(operation, rows.size(), hoursInput),
                                std::string(kConfirmTitle), DialogIcon::Question);
    };
    auto ask = [&]() -> std::optional<std::string> {
        const BulkInputBox box = BulkInput(operation);
        std::optional<std::string> input =
            dialogs.AskText(window(), std::string(box.prompt), std::string(box.title), "");
        if (input && input->empty()) {
            ShowMessage(kEmptyInputMessage, kBlankTitle);
            return std::nullopt;
        }
        return input;
    };
    std::string text;
    int32_t number = 0;
    if (operation == BulkOperation::AddHours) {
        std::optional<std::string> input = ask();
        if (!input) return;
        if (!confirm(*input)) return;
        number = static_cast<int32_t>(std::clamp<int64_t>(IntegerValue(*input), INT32_MIN, INT32_MAX));
    } else {
        if (!confirm({})) return;
        if (operation != BulkOperation::Delete) {
            std::optional<std::string> input = ask();
            if (!input) return;
            text = std::move(*input);
        }
        if (operation == BulkOperation::ChangeProtocol) {
            const int64_t protocol = IntegerValue(text);
            if (protocol < INT32_MIN || protocol > INT32_MAX ||
                !protocol::LineTypeFromWire(static_cast<int32_t>(protocol))) {
                return ShowMessage(kBadProtocolMessage, kBlankTitle);
            }
            number = static_cast<int32_t>(protocol);
        }
    }

    std::vector<BulkTarget> targets;
    targets.reserve(rows.size());
    for (size_t row : rows)
        targets.push_back({selection.table->CellText(row, kColumnServer), selection.table->CellText(row, kColumnUser)});

    // Written by the job, read once it has ended.
    auto counts = std::make_shared<BulkCounts>();
    link::RequestSender& link = *m_services.link;
    m_jobs.Start(
        [&link, operation, targets = std::move(targets), text, number, counts,
         charged = !m_services.charged || m_services.charged()](shell::JobContext& job) {
            // Lost answers are read back from the listing of the line's server, shared by the lines that need it.
            commands::LineReadBacks readBacks(link, 0.0);
            using Outcome = LineOutcome;
            const auto send = [&](size_t i) {
                const BulkTarget& target = targets[i];
                const std::string node(LineServerIdentifier(target.server));
                return SettleForLine(link, readBacks, operation, node, target.user, text, number);
            };
            // The counts the status shows: the protocol change shows them after failed lines only.
            std::optional<BulkCounts> shown;
            // Up to [link] in_flight lines on their way at once; each is counted and logged in turn.
            const auto count = [&](size_t i, Outcome& outcome) {
                const BulkTarget& target = targets[i];
                const bool done = outcome.done.value_or(false);
                std::string_view reason = outcome.sent.failure;
                if (!outcome.done) {
                    ++counts->unknown;
                    reason = kUnknownReason;
                } else if (done) {
                    ++counts->ok;
                } else {
                    ++counts->failed;
                    if (outcome.sent.shortOfBalance) ++counts->shortOfBalance;
                }
                std::string line = BulkLogLine(operation, done, reason, target.server, target.user);
                shell::WriteLog(done ? line : link::WithReason(std::move(line), outcome.sent.reason));
                if (operation != BulkOperation::ChangeProtocol || !done) shown = *counts;
            };
            const auto progress = [&](size_t, size_t inFlight) {
                if (shown || inFlight > 0)
                    job.Progress(BulkProgressText(operation, shown.value_or(BulkCounts{})) +
                                 support::InFlightNote(inFlight));
            };
            // Added hours compete for the operator's balance, and their cost is not known before the run: one line
            // at a time then, so that the lines the balance does not cover are the last ones.
            const bool competes = operation == BulkOperation::AddHours && number > 0 && charged;
            const size_t handled = support::RunInFlight<Outcome>(
                targets.size(), competes ? 1 : link.MaxInFlight(), send, count,
                {.stop = [&job] { return job.StopRequested(); },
                 .key = [&](size_t i) { return targets[i].server + "\n" + targets[i].user; },
                 .progress = progress});
            counts->notSent = static_cast<int>(targets.size() - handled);
            if (counts->notSent > 0) shell::WriteLog(BulkFinalStatus(operation, *counts));
        },
        {.lane = kLaneBulk,
         .stoppable = true,
         .onProgress = [this](const std::string& progress) { SetStatus(progress); },
         .onFinished = [this, operation, counts] { FinishBulkOperation(operation, *counts); }});
    ShowListRuns();
}

void OverviewPage::FinishBulkOperation(BulkOperation operation, const BulkCounts& counts) {
    ShowListRuns();
    SetStatus(BulkFinalStatus(operation, counts));
    if (operation == BulkOperation::Delete && m_services.refreshTitle) m_services.refreshTitle();
    ShowMessage(BulkSummary(operation, counts), BulkSummaryTitle(operation));
    if (operation == BulkOperation::AddHours && m_services.refreshTitle) m_services.refreshTitle();
}

void OverviewPage::CopySelectedLines() {
    const OverviewSelection selection = Selection();
    if (selection.Empty()) {
        Dialogs::Current().ShowMessage(window(), std::string(kNothingSelectedMessage), std::string(kBlankTitle),
                                       DialogIcon::None);
        return;
    }
    std::vector<CopiedLine> lines;
    lines.reserve(selection.rows.size());
    for (const OverviewCells& cells : selection.RowTexts()) lines.push_back(CopiedLineOf(cells));
    QApplication::clipboard()->setText(shell::Q(BuildLineCopyText(lines)));
    Dialogs::Current().ShowMessage(window(), std::string(kCopiedMessage), std::string(kCopiedTitle), DialogIcon::None);
}

void OverviewPage::CopySelectedLinesByTemplate() {
    const OverviewSelection selection = Selection();
    if (selection.Empty()) {
        Dialogs::Current().ShowMessage(window(), std::string(kNothingSelectedMessage), std::string(kBlankTitle),
                                       DialogIcon::None);
        return;
    }
    const std::string& templateText =
        m_services.copyTemplate.empty() ? std::string(kDefaultLineTemplate) : m_services.copyTemplate;
    LineTemplateError error;
    const std::optional<LineTemplate> lineTemplate = ParseLineTemplate(templateText, &error);
    if (!lineTemplate) {
        // A blank would hand the buyer a broken line: the operator fixes the setting instead.
        const std::string text = (error.open ? "复制模板中的“{”没有闭合：" : "复制模板中有未知的占位符：") +
                                 error.part + "\r\n可用的占位符：" + std::string(kLineTemplatePlaceholders) +
                                 "\r\n请修改设置 [lines] copy_template";
        Dialogs::Current().ShowMessage(window(), text, "模板错误", DialogIcon::Warning);
        return;
    }
    std::string text;
    for (const OverviewCells& cells : selection.RowTexts())
        text += FormatLine(*lineTemplate, LineRecordOfRow(cells)) + "\r\n";
    QApplication::clipboard()->setText(shell::Q(text));
    Dialogs::Current().ShowMessage(window(), std::string(kCopiedMessage), std::string(kCopiedTitle), DialogIcon::None);
}

}  // namespace qmesh::overview
