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

// The request of an operation for one line. `text` is the remark or the project, `number` the protocol or hours.
BulkAnswer SendForLine(link::RequestSender& link, BulkOperation operation, std::string_view node, std::string_view user,
                       const std::string& text, int32_t number) {
    switch (operation) {
        case BulkOperation::Delete:
            return ReadBulkAnswer(commands::DeleteLine(link, node, user));
        case BulkOperation::ChangeRemark:
            return ReadBulkAnswer(commands::ChangeLine(link, node, user, std::nullopt, text, std::nullopt));
        case BulkOperation::ChangeProject:
            return ReadBulkAnswer(commands::ChangeLine(link, node, user, std::nullopt, std::nullopt, text));
        case BulkOperation::AddHours:
            return ReadBulkAnswer(commands::AddLineHours(link, node, user, number));
        case BulkOperation::ChangeProtocol:
            // The number was checked to be a line type before the run.
            return ReadBulkAnswer(
                commands::ChangeLine(link, node, user, protocol::LineTypeFromWire(number), std::nullopt, std::nullopt));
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
    const std::vector<size_t> rows = SelectedRows();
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

    // The cells of the selected rows, read now: the run works on these copies whatever the list shows later.
    std::vector<BulkTarget> targets;
    targets.reserve(rows.size());
    for (size_t row : rows) {
        targets.push_back({m_model->Table().CellText(row, kColumnServer), m_model->Table().CellText(row, kColumnUser)});
    }

    // Written by the job, read once it has ended.
    auto counts = std::make_shared<BulkCounts>();
    link::RequestSender& link = *m_services.link;
    ShowBulkRunning(true);
    m_jobs.Start(
        [&link, operation, targets = std::move(targets), text, number, counts](shell::JobContext& job) {
            // One line's request and, after a lost answer, its read-back: done, not done, or unknown (nullopt).
            struct Outcome {
                std::optional<bool> done;
                BulkAnswer sent;
            };
            const auto send = [&](size_t i) {
                const BulkTarget& target = targets[i];
                const std::string node(LineServerIdentifier(target.server));
                Outcome outcome{false, SendForLine(link, operation, node, target.user, text, number)};
                outcome.done = outcome.sent.ok;
                if (!outcome.sent.ok && outcome.sent.mayHaveArrived) {
                    // The answer was lost, not the request: the line as its server lists it now tells.
                    const auto listed = commands::FindListedLine(link, node, target.user);
                    outcome.done = listed.Ok() ? BulkTookEffect(operation, listed.value, text, number) : std::nullopt;
                }
                return outcome;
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
            const size_t handled = support::RunInFlight<Outcome>(
                targets.size(), link.MaxInFlight(), send, count,
                {.stop = [&job] { return job.StopRequested(); },
                 .key = [&](size_t i) { return targets[i].server + "\n" + targets[i].user; },
                 .progress = progress});
            counts->notSent = static_cast<int>(targets.size() - handled);
        },
        {.lane = kLaneBulk,
         .stoppable = true,
         .onProgress = [this](const std::string& progress) { SetStatus(progress); },
         .onFinished = [this, operation, counts] { FinishBulkOperation(operation, *counts); }});
}

void OverviewPage::FinishBulkOperation(BulkOperation operation, const BulkCounts& counts) {
    ShowBulkRunning(false);
    SetStatus(BulkFinalStatus(operation, counts));
    if (operation == BulkOperation::Delete && m_services.refreshTitle) m_services.refreshTitle();
    ShowMessage(BulkSummary(operation, counts), BulkSummaryTitle(operation));
    if (operation == BulkOperation::AddHours && m_services.refreshTitle) m_services.refreshTitle();
}

void OverviewPage::ShowBulkRunning(bool running) {
    for (QAction* action : m_runActions) action->setEnabled(!running);
    m_bulkStop->setEnabled(running);
}

void OverviewPage::CopySelectedLines() {
    const std::vector<size_t> rows = SelectedRows();
    if (rows.empty()) {
        Dialogs::Current().ShowMessage(window(), std::string(kNothingSelectedMessage), std::string(kBlankTitle),
                                       DialogIcon::None);
        return;
    }
    std::vector<CopiedLine> lines;
    lines.reserve(rows.size());
    for (size_t row : rows) lines.push_back(CopiedLineOf(m_model->Table().RowTexts(row)));
    QApplication::clipboard()->setText(shell::Q(BuildLineCopyText(lines)));
    Dialogs::Current().ShowMessage(window(), std::string(kCopiedMessage), std::string(kCopiedTitle), DialogIcon::None);
}

void OverviewPage::CopySelectedLinesByTemplate() {
    const std::vector<size_t> rows = SelectedRows();
    if (rows.empty()) {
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
    for (size_t row : rows) text += FormatLine(*lineTemplate, LineRecordOfRow(m_model->Table().RowTexts(row))) + "\r\n";
    QApplication::clipboard()->setText(shell::Q(text));
    Dialogs::Current().ShowMessage(window(), std::string(kCopiedMessage), std::string(kCopiedTitle), DialogIcon::None);
}

}  // namespace qmesh::overview
