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
#include "generation/line_add_page.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"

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

}  // namespace

QPushButton* LineAddPage::ModeButton(SubmitMode mode) const {
    return mode == SubmitMode::Lines ? m_submitButton : m_issueButton;
}

std::string LineAddPage::DesktopFolder() const {
    if (!m_desktopFolder.empty()) return m_desktopFolder;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Desktop");
    return U8(folder);
}

void LineAddPage::SetRowText(int generation, size_t row, int column, const std::string& text) {
    if (generation != m_listGeneration) return;  // the rows were replaced since
    if (QTreeWidgetItem* item = m_preview->topLevelItem(static_cast<int>(row))) item->setText(column, Q(text));
}

// ---- preview ----

void LineAddPage::StartPreview() {
    if (m_previewing || m_submitting) return;
    const PreviewInputs inputs{U8(m_password->text()), U8(m_user->text()), m_projectChoice->count(),
                               m_serverList->count(), U8(m_count->text())};
    if (const auto message = CheckPreviewInputs(inputs)) {
        Message(window(), *message, " ");
        return;
    }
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
    if (m_serverList->currentIndex() > 0)
        settings.rangeNode = std::string(formats::NodeNameOfEntry(U8(m_serverList->currentText())));
    CheckedCandidates checked = CheckedCandidateIps();
    settings.handPicked = checked.any;
    settings.handPickedIps = std::move(checked.ips);

    m_previewing = true;
    m_previewButton->setEnabled(false);
    m_previewButton->setText(QStringLiteral("查询中..."));
    const int days = LeadingInteger(settings.validityText);
    RunOnThread([this, settings = std::move(settings), days] {
        PreviewRun run = RunPreview(*m_services.link, settings, SharedRandom());
        double balance = -1.0;
        if (run.status == PreviewRun::Status::Done) {
            const auto answer = commands::GetBalance(*m_services.link);
            if (answer.Ok()) balance = answer.value;
        }
        Post([this, run = std::move(run), balance, days]() mutable { FinishPreview(std::move(run), balance, days); });
    });
}

void LineAddPage::FinishPreview(PreviewRun run, double balance, int days) {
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
            ++m_listGeneration;
            m_generated = false;
            bool exceeds = false;
            m_costLine->setText(Q(CostLineText(CostOfRows(run.rows, run.servers, days), balance, &exceeds)));
            m_costLine->setStyleSheet(exceeds ? QStringLiteral("color: #c00000;") : QString());
            if (!run.message.empty()) Message(window(), run.message, std::string(kOutcomeTitle));
            break;
        }
    }
    m_previewButton->setEnabled(true);
    m_previewButton->setText(QStringLiteral("预览"));
    m_previewing = false;
}

// ---- submission ----

bool LineAddPage::ConfirmShortPreview() {
    const int rows = m_preview->topLevelItemCount();
    if (rows >= LeadingInteger(U8(m_count->text()))) return true;
    return Dialogs::Current().AskYesNo(
        window(), "预览的线路不足，请确认是否继续生成？设定 " + U8(m_count->text()) + " /实际 " + std::to_string(rows),
        "提示", DialogIcon::Question);
}

void LineAddPage::SubmitLinesClicked() {
    if (m_previewing || m_submitting) return;
    if (m_generated) return Message(window(), kAlreadySubmitted, " ");
    if (m_preview->topLevelItemCount() == 0) return Message(window(), kNothingToSubmit, " ");
    if (!ConfirmShortPreview()) return;
    StartSubmission(SubmitMode::Lines);
}

void LineAddPage::IssuePickupCodeClicked() {
    if (m_previewing || m_submitting) return;
    if (m_services.allows && !m_services.allows(protocol::Command::AddPickupCode))
        return Message(window(), "当前用户没有新增提货码权限", "权限不足");
    if (m_generated) return Message(window(), kAlreadySubmitted, " ");
    if (m_preview->topLevelItemCount() == 0) return Message(window(), kNothingToSubmit, " ");
    if (LeadingInteger(U8(m_codeDays->text())) <= 0) return Message(window(), "提货码有效期设置错误，请设置大于0", " ");
    const std::string code = U8(m_pickupCode->text());
    if (code.empty()) return Message(window(), "提货码不可为空，请先点击随机生成", " ");
    if (!ConfirmShortPreview()) return;
    m_submitting = true;  // the checks below wait for answers
    switch (CheckPickupCodeFree(*m_services.link, code)) {
        case CodeCheck::Free:
            m_submitting = false;
            return StartSubmission(SubmitMode::PickupCode);
        case CodeCheck::Exists:
            Message(window(), CodeExistsMessage(code), "提货码错误");
            break;
        case CodeCheck::ExistsQueryFailed:
            Message(window(), std::string(kConnectionFailed), "");
            break;
        case CodeCheck::ListFailed:
            Message(window(), "连接服务器失败", "  ");
            break;
    }
    m_submitting = false;
}

void LineAddPage::RandomPickupCode() { m_pickupCode->setText(Q(SharedRandom().Text(18, kDigits | kLower | kUpper))); }

void LineAddPage::StartSubmission(SubmitMode mode) {
    m_submitting = true;
    const auto servers = commands::FetchServerRecords(*m_services.link, true);
    if (!servers.Ok()) {
        Message(window(), std::string(kConnectionFailed), "错误");
        m_submitting = false;
        return;
    }
    const std::optional<std::string> typed =
        Dialogs::Current().AskText(window(), "生成后将会在桌面保存文件，输入文件名即可，不需要文件后缀",
                                   "请输入保存的文件名", "线路生成");
    QWidget* mainWindow = m_services.window ? m_services.window : window();
    mainWindow->setEnabled(false);
    ModeButton(mode)->setText(QStringLiteral("生成中"));
    std::string name = SafeResultName(typed.value_or(""));
    if (name.empty()) name = RandomFileName(SharedRandom());

    SubmissionRequest request;
    SubmitSettings& settings = request.settings;
    settings.mode = mode;
    settings.remark = U8(m_remark->text());
    settings.project = U8(m_projectChoice->currentText());
    settings.verify = m_verifyAfter->isChecked();
    settings.lineType = LineTypeAtBoxIndex(m_lineType->currentIndex()).value_or(protocol::LineType::Socks5);
    settings.applyLimits = m_useLimits->isChecked();
    settings.connectionLimit = U8(m_limitFields[0]->text());
    settings.upLimit = U8(m_limitFields[1]->text());
    settings.downLimit = U8(m_limitFields[2]->text());
    settings.pickupCode = U8(m_pickupCode->text());
    request.codeDays = LeadingInteger(U8(m_codeDays->text()));
    request.lineDays = LeadingInteger(U8(m_validity->text()));
    for (int i = 0; i < m_preview->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_preview->topLevelItem(i);
        request.rows.push_back({U8(item->text(0)), U8(item->text(3))});
    }
    const std::string path = DesktopFolder() + "/" + name + ".txt";
    request.resultFile = std::filesystem::path(path);
    const int generation = m_listGeneration;
    const std::optional<protocol::LineType> type = LineTypeAtBoxIndex(m_lineType->currentIndex());

    RunOnThread([this, mode, request = std::move(request), servers = servers.value, name, path, generation, type,
                 verifySettings = m_services.verifySettings]() mutable {
        link::RequestSender& link = *m_services.link;
        auto postText = [this, generation](size_t row, int column, const std::string& text) {
            Post([this, generation, row, column, text] { SetRowText(generation, row, column, text); });
        };
        SubmitEvents events;
        events.result = [&](size_t row, const std::string& text) { postText(row, 1, text); };
        events.verify = [&](size_t row, const std::string& text) { postText(row, 2, text); };
        events.progress = [this, mode](size_t, int created) {
            Post([this, mode, created] { ModeButton(mode)->setText(Q("成功:" + std::to_string(created))); });
        };
        events.log = [](const std::string& text) { shell::WriteLog(text); };
        events.verifyRow = [&](size_t row) {
            if (!m_verifier) return;
            verify::VerifyRow verifyRow;
            verifyRow.lineText = request.rows[row].lineText;
            verifyRow.lineType = [type] { return type; };
            verifyRow.show = [postText, row](const std::string& text) { postText(row, 2, text); };
            m_verifier->SubmitRow(std::move(verifyRow), verifySettings);
        };
        SubmissionOutcome outcome = RunSubmission(link, request, servers, events);
        m_generated = true;
        Post([this, mode, outcome = std::move(outcome), name, path, code = request.settings.pickupCode]() mutable {
            FinishSubmission(mode, std::move(outcome.report), name, outcome.fileError, path, outcome.registration,
                             code);
        });
        if (m_services.refreshTitle) m_services.refreshTitle();
    });
}

void LineAddPage::FinishSubmission(SubmitMode mode, SubmitReport report, std::string name, std::string fileError,
                                   std::string filePath, CodeRegistration registration, std::string code) {
    QWidget* mainWindow = m_services.window ? m_services.window : window();
    mainWindow->setEnabled(true);
    ModeButton(mode)->setText(mode == SubmitMode::Lines ? QStringLiteral("生成线路") : QStringLiteral("生成提货码"));
    m_submitting = false;
    if (!fileError.empty()) Message(window(), FileFailedMessage(filePath, fileError), "错误");
    if (mode == SubmitMode::Lines) {
        Message(window(), LineModeClosingMessage(name, report.created, report.failed, report.unknown),
                std::string(kLineModeClosingTitle));
        return;
    }
    if (registration == CodeRegistration::Registered) {
        QApplication::clipboard()->setText(Q(code));
        Message(window(), PickupClosingMessage(name, report.created, report.failed, report.unknown),
                std::string(kPickupClosingTitle));
        QApplication::clipboard()->setText(Q(code));
    } else if (registration == CodeRegistration::Unknown) {
        Message(window(), PickupUnknownMessage(code, name), std::string(kPickupFailedTitle));
    } else {
        Message(window(), PickupFailedMessage(name), std::string(kPickupFailedTitle));
    }
}

}  // namespace qmesh::generation
