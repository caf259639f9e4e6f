// The preview and the submission of the 线路添加 page.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <filesystem>

#include "commands/account.h"
#include "commands/servers.h"
#include "generation/limit_fields.h"
#include "generation/line_add_page.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "support/in_flight.h"

namespace qmesh::generation {
namespace {

using shell::DialogIcon;
using shell::Dialogs;
using shell::Q;
using shell::U8;

constexpr const char* kAlreadySubmitted = "已经生成过一次线路，请先重新预览后再生成";
constexpr const char* kNothingToSubmit = "没有要生成的线路，请先调整生成条件后点击预览再生成";

void Message(QWidget* owner, const std::string& text, const std::string& title) {
    Dialogs::Current().ShowMessage(owner, text, title, DialogIcon::None);
}

// The rows so far, what became of them and the rows on their way, as the progress line shows them while a
// submission runs.
std::string ProgressText(size_t done, size_t rows, int created, size_t inFlight) {
    // With 3 of 10 rows done and 2 created the text starts "已提交 3/10  成功:2"; the note on rows
    // under way follows.
    return "已提交 " + std::to_string(done) + "/" + std::to_string(rows) + "  成功:" + std::to_string(created) +
           support::InFlightNote(inFlight);
}

}  // namespace

// Shared by the preview job, which fills it, and FinishPreview, which reads it afterwards. The
// balance stays -1 when the run did not end as Done or the balance query failed.
struct LineAddPage::PreviewOutcome {
    PreviewRun run;
    double balance = -1.0;  // unknown
};

// Filled by the job of CheckBeforeSubmission and read by FinishChecks. serversRead also stays
// false when the job returns early, so it only means a failed query once the other fields have
// been looked at.
struct LineAddPage::SubmissionChecks {
    CodeCheck code = CodeCheck::Free;  // pickup mode: whether the code is free
    bool serversRead = false;
    commands::ServerArray servers;
    bool stopped = false;  // the operator stopped the run before its name box
};

struct LineAddPage::SubmissionResult {
    SubmissionOutcome submission;
    double balance = -1.0;  // after the run; unknown
};

// All four lanes count, so a running tree query also holds back a preview or a submission, and the
// reverse holds for clicks that start those.
bool LineAddPage::Busy() const {
    return m_jobs.Busy(kTreeLane) || m_jobs.Busy(kPreviewLane) || m_jobs.Busy(kLinesLane) || m_jobs.Busy(kPickupLane);
}

// Derives the enabled states from the lanes busy at this moment. That is why it is called after a
// job has started and again in the handlers that run when a job has finished.
void LineAddPage::ShowRunState() {
    const bool previewing = m_jobs.Busy(kPreviewLane);
    const bool submitting = m_jobs.Busy(kLinesLane) || m_jobs.Busy(kPickupLane);
    // A running lane's own button belongs to the job runner (disabled, or "停止").
    if (!previewing) m_previewButton->setEnabled(!submitting);
    if (!m_jobs.Busy(kLinesLane)) m_submitButton->setEnabled(!previewing && !submitting);
    if (!m_jobs.Busy(kPickupLane)) m_issueButton->setEnabled(!previewing && !submitting);
}

// A folder set on the page wins; otherwise the system's desktop location is used, and if that is
// empty, "Desktop" under the home folder.
std::string LineAddPage::DesktopFolder() const {
    if (!m_desktopFolder.empty()) return m_desktopFolder;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Desktop");
    return U8(folder);
}

// Row texts arrive late and are addressed by index only, so the generation tells whether the index
// still means the same line. An index outside the list gives no item and is ignored.
void LineAddPage::SetRowText(int generation, size_t row, int column, const std::string& text) {
    if (generation != m_listGeneration) return;  // the rows were replaced since
    if (QTreeWidgetItem* item = m_preview->topLevelItem(static_cast<int>(row))) item->setText(column, Q(text));
}

// ---- preview ----

void LineAddPage::StartPreview() {
    if (Busy()) return;
    const PreviewInputs inputs{U8(m_password->text()), U8(m_user->text()), m_projectChoice->count(),
                               m_serverList->count(), U8(m_count->text())};
    if (const auto message = CheckPreviewInputs(inputs)) {
        Message(window(), *message, " ");
        return;
    }
    // Every widget is read here, on the GUI thread, because the job below runs apart from it and
    // works on this copy alone.
    PreviewSettings settings;
    settings.count = LeadingInteger(inputs.countText);
    settings.userBase = inputs.userBase;
    settings.password = inputs.password;
    settings.validityText = U8(m_validity->text());
    settings.randomSuffix = m_randomSuffix->isChecked();
    settings.project = U8(m_projectChoice->currentText());
    settings.segmentA = m_segments[0]->isChecked();
    settings.segmentB = m_segments[1]->isChecked();
    settings.segmentC = m_segments[2]->isChecked();
    settings.lineType = LineTypeAtBoxIndex(m_lineType->currentIndex()).value_or(protocol::LineType::Socks5);
    // Index 0 stands for all servers and -1 for no choice; both leave rangeNode at its default.
    if (m_serverList->currentIndex() > 0)
        settings.rangeNode = std::string(formats::NodeNameOfEntry(U8(m_serverList->currentText())));
    CheckedCandidates checked = CheckedCandidateIps();
    // The flag and the set are kept apart: with only a root checked, handPicked is true while the
    // set of IPs is empty.
    settings.handPicked = checked.any;
    settings.handPickedIps = std::move(checked.ips);

    // Taken now because settings is moved into the job below; FinishPreview needs the days for the
    // cost.
    const int days = LeadingInteger(settings.validityText);
    auto outcome = std::make_shared<PreviewOutcome>();
    const bool started = m_jobs.Start(
        [link = m_services.link, settings = std::move(settings), outcome](shell::JobContext&) {
            outcome->run = RunPreview(*link, settings, SharedRandom());
            // The balance is only asked for when there are rows to price; the other outcomes end
            // in a message.
            if (outcome->run.status != PreviewRun::Status::Done) return;
            const auto answer = commands::GetBalance(*link);
            if (answer.Ok()) outcome->balance = answer.value;
        },
        {.lane = kPreviewLane, .onFinished = [this, outcome, days] { FinishPreview(*outcome, days); }});
    // The caption changes only after a successful start, since FinishPreview is what sets it back.
    if (!started) return;
    m_previewButton->setText(QStringLiteral("查询中..."));
    ShowRunState();
}

// Ends a preview on the page. Only a Done run replaces the list, the rows, the cost and the
// m_generated mark; after a failed one the earlier preview stays as it was and can still be
// submitted if it has not been.
void LineAddPage::FinishPreview(PreviewOutcome& outcome, int days) {
    PreviewRun& run = outcome.run;
    m_previewButton->setText(QStringLiteral("预览"));
    ShowRunState();
    switch (run.status) {
        case PreviewRun::Status::ConnectionFailed:
            Message(window(), std::string(kConnectionFailed), "错误");
            break;
        case PreviewRun::Status::PoolFailed:
            Message(window(), std::string(overview::kPoolFailedMessage), std::string(overview::kPoolFailedTitle));
            break;
        case PreviewRun::Status::Done: {
            QList<QTreeWidgetItem*> items;
            items.reserve(static_cast<qsizetype>(run.rows.size()));
            for (const auto& row : run.rows)
                items.push_back(new QTreeWidgetItem(QStringList{Q(row.lineText), {}, {}, Q(row.nodeName)}));
            m_preview->clear();
            m_preview->addTopLevelItems(items);
            // From here on SetRowText drops texts meant for the old rows, so a late verification
            // result cannot land in a new row with the same index.
            ++m_listGeneration;
            m_generated = false;
            // The cost reads run.rows, so it must be worked out before the next statement moves
            // them into m_rows.
            m_cost = CostOfRows(run.rows, run.servers, days);
            m_rows = std::move(run.rows);
            ShowCost(outcome.balance, false);
            if (!run.message.empty()) Message(window(), run.message, std::string(kOutcomeTitle));
            break;
        }
    }
}

// Shows m_cost against the given balance, where -1 means unknown. CostLineText reports through the
// pointer whether the line is to turn red; an empty style sheet takes an earlier red away.
void LineAddPage::ShowCost(double balance, bool charged) {
    bool exceeds = false;
    m_costLine->setText(Q(CostLineText(m_cost, balance, &exceeds, charged)));
    m_costLine->setStyleSheet(exceeds ? QStringLiteral("color: #c00000;") : QString());
}

// ---- submission ----

bool LineAddPage::ConfirmShortPreview() {
    const size_t rows = m_rows.size();
    // With 10 typed and 8 rows in the preview the operator is asked; with 10 rows or more the run
    // goes on without a question.
    if (static_cast<int64_t>(rows) >= LeadingInteger(U8(m_count->text()))) return true;
    return Dialogs::Current().AskYesNo(
        window(), "预览的线路不足，请确认是否继续生成？设定 " + U8(m_count->text()) + " /实际 " + std::to_string(rows),
        "提示", DialogIcon::Question);
}

bool LineAddPage::LimitsAcceptable() {
    if (!m_useLimits->isChecked()) return true;  // not sent as limits: the servers' own apply
    // Stops at the first field that fails, names it and puts the cursor there, so several wrong
    // fields are reported one click at a time.
    for (const LimitField& field : m_limitFields) {
        if (!ParseLimit(U8(field.edit->text()))) {
            Message(window(), LimitRefusal(field.name), " ");
            field.edit->setFocus();
            return false;
        }
    }
    return true;
}

// The refusals come first and the question about a short preview last, so the operator is not
// asked to confirm a run that would be refused anyway.
void LineAddPage::SubmitLinesClicked() {
    if (Busy()) return;
    if (m_generated) return Message(window(), kAlreadySubmitted, " ");
    if (m_rows.empty()) return Message(window(), kNothingToSubmit, " ");
    if (!LimitsAcceptable()) return;
    if (!ConfirmShortPreview()) return;
    CheckBeforeSubmission(SubmitMode::Lines);
}

void LineAddPage::IssuePickupCodeClicked() {
    if (Busy()) return;
    // Without an allows callback this check is skipped and the click goes on.
    if (m_services.allows && !m_services.allows(protocol::Command::AddPickupCode))
        return Message(window(), "当前用户没有新增提货码权限", "权限不足");
    if (m_generated) return Message(window(), kAlreadySubmitted, " ");
    if (m_rows.empty()) return Message(window(), kNothingToSubmit, " ");
    if (LeadingInteger(U8(m_codeDays->text())) <= 0) return Message(window(), "提货码有效期设置错误，请设置大于0", " ");
    const std::string code = U8(m_pickupCode->text());
    if (code.empty()) return Message(window(), "提货码不可为空，请先点击随机生成", " ");
    if (!LimitsAcceptable()) return;
    if (!ConfirmShortPreview()) return;
    CheckBeforeSubmission(SubmitMode::PickupCode);
}

// First of two jobs of a submission: it only queries the server. FinishChecks judges the answers
// and, if they are good, StartSubmission starts the second job in the same lane. The pickup code
// is read here so that the job does not touch the edit.
void LineAddPage::CheckBeforeSubmission(SubmitMode mode) {
    auto checks = std::make_shared<SubmissionChecks>();
    auto work = [link = m_services.link, mode, code = U8(m_pickupCode->text()), checks](shell::JobContext& job) {
        if (mode == SubmitMode::PickupCode) {
            checks->code = CheckPickupCodeFree(*link, code);
            checks->stopped = job.StopRequested();
            // A code that is not free, or a stop, makes the server query pointless, so it is left
            // out and serversRead stays false.
            if (checks->code != CodeCheck::Free || checks->stopped) return;
        }
        auto servers = commands::FetchServerRecords(*link, true);
        checks->serversRead = servers.Ok();
        if (servers.Ok()) checks->servers = std::move(servers.value);
        checks->stopped = job.StopRequested();
    };
    // The button reads "停止" from here on: a click before the name box ends the run before anything is created.
    shell::JobOptions options{.lane = mode == SubmitMode::Lines ? kLinesLane : kPickupLane, .stoppable = true};
    options.onFinished = [this, mode, checks] { FinishChecks(mode, *checks); };
    if (!m_jobs.Start(std::move(work), std::move(options))) return;
    ShowRunState();
}

void LineAddPage::FinishChecks(SubmitMode mode, SubmissionChecks& checks) {
    ShowRunState();
    // The stop is looked at first and the code second, because both can leave serversRead false;
    // tested earlier, that flag would report a connection failure that did not happen.
    if (checks.stopped) return;  // nothing was created: the page is as before the click
    if (mode == SubmitMode::PickupCode) {
        const std::string code = U8(m_pickupCode->text());
        switch (checks.code) {
            case CodeCheck::Free:
                break;
            case CodeCheck::Exists:
                return Message(window(), CodeExistsMessage(code), "提货码错误");
            case CodeCheck::ExistsQueryFailed:
                return Message(window(), std::string(kConnectionFailed), "");
            case CodeCheck::ListFailed:
                return Message(window(), "连接服务器失败", "  ");
        }
    }
    if (!checks.serversRead) return Message(window(), std::string(kConnectionFailed), "错误");
    StartSubmission(mode, checks.servers);
}

// Draws 18 characters from digits, lower-case and upper-case letters.
void LineAddPage::RandomPickupCode() { m_pickupCode->setText(Q(SharedRandom().Text(18, kDigits | kLower | kUpper))); }

// Asks for the file name, gathers the request on the GUI thread and starts the job that creates
// the lines. The job reports through SubmitEvents while it runs, and FinishSubmission closes the
// run.
void LineAddPage::StartSubmission(SubmitMode mode, const commands::ServerArray& servers) {
    const std::optional<std::string> typed = Dialogs::Current().AskText(
        window(), "生成后将会在桌面保存文件，输入文件名即可，不需要文件后缀", "请输入保存的文件名", "线路生成");
    // A dialog that returns no text counts as an empty name: the run goes on with a random file
    // name.
    std::string name = SafeResultName(typed.value_or(""));
    if (name.empty()) name = RandomFileName(SharedRandom());

    SubmissionRequest request;
    // A copy, so the job has its own rows and m_rows stays with the page.
    request.rows = m_rows;
    SubmitSettings& settings = request.settings;
    settings.mode = mode;
    settings.remark = U8(m_remark->text());
    settings.project = U8(m_projectChoice->currentText());
    settings.verify = m_verifyAfter->isChecked();
    // Without a charged callback the run counts as charged.
    settings.charged = !m_services.charged || m_services.charged();
    settings.lineType = LineTypeAtBoxIndex(m_lineType->currentIndex()).value_or(protocol::LineType::Socks5);
    settings.applyLimits = m_useLimits->isChecked();
    std::string* limits[] = {&settings.connectionLimit, &settings.upLimit, &settings.downLimit};
    for (size_t i = 0; i < 3; ++i) {
        const std::string typedLimit = U8(m_limitFields[i].edit->text());
        // A parsed limit is written back as a plain number, " 100 " as "100"; text that does not
        // parse is passed on as typed.
        const auto limit = ParseLimit(typedLimit);  // checked before, when applied
        *limits[i] = limit ? std::to_string(*limit) : typedLimit;
    }
    settings.pickupCode = U8(m_pickupCode->text());
    request.codeDays = LeadingInteger(U8(m_codeDays->text()));
    request.lineDays = LeadingInteger(U8(m_validity->text()));
    const std::string path = DesktopFolder() + "/" + name + ".txt";
    request.resultFile = std::filesystem::path(path);
    // Copied out because request is moved into the job, while FinishSubmission still needs the
    // code for the clipboard and the messages.
    const std::string code = settings.pickupCode;

    // Fixed at the start, so each text of this run carries the generation of the list it belongs
    // to.
    const int generation = m_listGeneration;
    const std::optional<protocol::LineType> type = LineTypeAtBoxIndex(m_lineType->currentIndex());
    auto result = std::make_shared<SubmissionResult>();
    auto work = [this, request = std::move(request), servers, generation, type, result, link = m_services.link,
                 refreshTitle = m_services.refreshTitle, verifier = m_verifier.get(),
                 verifySettings = m_services.verifySettings](shell::JobContext& job) {
        // The job may not touch widgets itself; it posts the text, and SetRowText runs later on
        // the page and checks the generation. Column 1 is the creation result, column 2 the
        // verification.
        auto postText = [this, &job, generation](size_t row, int column, const std::string& text) {
            job.Post([this, generation, row, column, text] { SetRowText(generation, row, column, text); });
        };
        const size_t rows = request.rows.size();
        // These callbacks capture locals of the job by reference and are valid only until it
        // returns. verifyRow.show below is used beyond that, so it captures by value.
        SubmitEvents events;
        events.result = [&](size_t row, const std::string& text) { postText(row, 1, text); };
        events.verify = [&](size_t row, const std::string& text) { postText(row, 2, text); };
        events.progress = [&](size_t done, int created, size_t inFlight) {
            job.Progress(ProgressText(done, rows, created, inFlight));
        };
        events.log = [](const std::string& text) { shell::WriteLog(text); };
        events.stopRequested = [&job] { return job.StopRequested(); };
        events.verifyRow = [&](size_t row) {
            if (!verifier) return;
            // The verification outlives this job: it posts through the page, which joins it when it goes.
            verify::VerifyRow verifyRow;
            verifyRow.lineText = request.rows[row].lineText;
            verifyRow.lineType = [type] { return type; };
            verifyRow.show = [this, generation, row](const std::string& text) {
                Post([this, generation, row, text] { SetRowText(generation, row, 2, text); });
            };
            verifier->SubmitRow(std::move(verifyRow), verifySettings);
        };
        result->submission = RunSubmission(*link, request, servers, events);
        // The lines were charged: the title and the cost line show the balance left.
        if (refreshTitle) refreshTitle();
        const auto balance = commands::GetBalance(*link);
        if (balance.Ok()) result->balance = balance.value;
    };
    shell::JobOptions options{.lane = mode == SubmitMode::Lines ? kLinesLane : kPickupLane, .stoppable = true};
    options.onProgress = [this](const std::string& text) { m_progress->setText(Q(text)); };
    options.onFinished = [this, mode, result, name, path, code] { FinishSubmission(mode, *result, name, path, code); };
    // If the start fails, the progress line and the buttons stay as they were.
    if (!m_jobs.Start(std::move(work), std::move(options))) return;
    m_progress->setText(QStringLiteral("生成中"));
    ShowRunState();
}

// Closes a run on the page. m_generated is set whatever came of it, even after a stop or a
// failure, so the same rows cannot be submitted twice; a new Done preview clears the mark.
void LineAddPage::FinishSubmission(SubmitMode mode, SubmissionResult& result, const std::string& name,
                                   const std::string& filePath, const std::string& code) {
    const SubmitReport& report = result.submission.report;
    m_generated = true;
    m_progress->clear();
    ShowRunState();
    ShowCost(result.balance, true);
    // A failed result file is reported in addition to the closing message, not instead of it,
    // since lines may have been created all the same.
    if (!result.submission.fileError.empty())
        Message(window(), FileFailedMessage(filePath, result.submission.fileError), "错误");
    // Empty unless the run was stopped, so it can be appended to the closing message in either
    // case.
    const std::string stopped = report.stopped ? StoppedNote(report.submitted, report.results.size()) : "";
    if (mode == SubmitMode::Lines) {
        Message(window(), LineModeClosingMessage(name, report.created, report.failed, report.unknown) + stopped,
                std::string(kLineModeClosingTitle));
        return;
    }
    switch (result.submission.registration) {
        case CodeRegistration::Registered:
            QApplication::clipboard()->setText(Q(code));
            Message(window(), PickupClosingMessage(name, report.created, report.failed, report.unknown) + stopped,
                    std::string(kPickupClosingTitle));
            // Set again once the message has returned, so the code is on the clipboard even if
            // something else was copied in the meantime.
            QApplication::clipboard()->setText(Q(code));
            break;
        case CodeRegistration::Unknown:
            // The message carries the code, as it may or may not have been registered; the
            // clipboard is left alone here and on a refusal.
            Message(window(), PickupUnknownMessage(code, name), std::string(kPickupFailedTitle));
            break;
        case CodeRegistration::Refused:
            Message(window(), PickupFailedMessage(name), std::string(kPickupFailedTitle));
            break;
    }
}

}  // namespace qmesh::generation
