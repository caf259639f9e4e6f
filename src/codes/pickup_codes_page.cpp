#include "codes/pickup_codes_page.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "codes/pickup_code_rules.h"
#include "commands/pickup_codes.h"
#include "commands/account.h"
#include "http/network_clock.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"

namespace qmesh::codes {

using shell::DialogIcon;
using shell::Dialogs;
using shell::MakeButton;
using shell::MakeControl;
using shell::MakeLabel;

PickupCodesPage::PickupCodesPage(QWidget* parent) : QWidget(parent) {
    m_codes = MakeControl<QListWidget>("提货码列表");
    m_details = MakeControl<QPlainTextEdit>("提货码编辑框");
    m_details->setReadOnly(true);
    m_refresh = MakeButton<QPushButton>("刷新提货码", "刷新提货码");
    m_copy = MakeButton<QPushButton>("复制选中提货码", "复制选中提货码");
    m_deleteSelected = MakeButton<QPushButton>("删除提货码", "删除选中提货码");
    m_deleteExpired = MakeButton<QPushButton>("删除过期提货码", "删除过期提货码");

    auto* left = new QVBoxLayout;
    left->addWidget(m_refresh);
    left->addWidget(m_codes, 1);
    left->addWidget(m_copy);
    left->addWidget(m_deleteSelected);
    left->addWidget(m_deleteExpired);

    auto* right = new QVBoxLayout;
    right->addWidget(shell::MakeNote("", "点击提货码查询详细信息_代理只可查询管理自己生成的提货码"));
    right->addWidget(m_details, 1);

    auto* page = new QHBoxLayout(this);
    page->addLayout(left, 1);
    page->addLayout(right, 3);
}

void PickupCodesPage::Attach(CodesServices services) {
    m_services = std::move(services);
    connect(m_refresh, &QPushButton::clicked, this, &PickupCodesPage::RefreshCodeList);
    connect(m_codes, &QListWidget::itemSelectionChanged, this, &PickupCodesPage::ShowCodeDetails);
    connect(m_copy, &QPushButton::clicked, this, &PickupCodesPage::CopySelectedCode);
    connect(m_deleteSelected, &QPushButton::clicked, this, &PickupCodesPage::DeleteSelectedCode);
    connect(m_deleteExpired, &QPushButton::clicked, this, &PickupCodesPage::DeleteExpiredCodes);
}

bool PickupCodesPage::SelectedCode(std::string* code) const {
    const QList<QListWidgetItem*> selected = m_codes->selectedItems();
    if (selected.isEmpty()) return false;
    *code = shell::U8(selected.front()->text());
    return true;
}

void PickupCodesPage::Message(std::string_view text, std::string_view title) {
    Dialogs::Current().ShowMessage(m_services.window ? m_services.window : window(), std::string(text),
                                   std::string(title), DialogIcon::None);
}

void PickupCodesPage::RefreshCodeList() {
    if (!m_services.link) return;
    m_codes->clear();
    m_details->clear();
    const auto answer = commands::ListPickupCodes(*m_services.link);
    if (!answer.Ok()) {
        Message(kConnectionFailedMessage, kTwoBlanksTitle);
        return;
    }
    if (answer.value.noCodes) {
        Message(kNoCodesMessage, kNoCodesTitle);
        return;
    }
    QStringList items;
    items.reserve(static_cast<qsizetype>(answer.value.codes.size()));
    for (const std::string& code : answer.value.codes) items << shell::Q(code);
    m_codes->addItems(items);
}

void PickupCodesPage::ShowCodeDetails() {
    std::string code;
    if (!m_services.link || !SelectedCode(&code)) return;
    const auto answer = commands::QueryPickupCode(*m_services.link, code);
    if (answer.Is(protocol::QueryPickupCodeCode::NoSuchCode)) {
        Message(kCodeMissingMessage, kTwoBlanksTitle);
        return;
    }
    if (!answer.Ok()) {
        Message(kConnectionFailedMessage, kTwoBlanksTitle);
        return;
    }
    m_details->setPlainText(shell::BoxDisplayText(formats::BuildCodeDetailsText(answer.value)));
}

void PickupCodesPage::CopySelectedCode() {
    std::string code;
    if (!SelectedCode(&code)) {
        Message(kNoCodeSelectedMessage, kTwoBlanksTitle);
        return;
    }
    QApplication::clipboard()->setText(shell::Q(code));
    Message(kCodeCopiedMessage, kTwoBlanksTitle);
}

void PickupCodesPage::SetDeleting(bool deleting) {
    m_deleteSelected->setEnabled(!deleting);
    m_deleteExpired->setEnabled(!deleting);
    if (!deleting) {
        m_deleteSelected->setText(shell::Q(kDeleteSelectedCaption));
        m_deleteExpired->setText(shell::Q(kDeleteExpiredCaption));
    }
}

void PickupCodesPage::DeleteSelectedCode() {
    if (!m_services.link) return;
    if (m_services.allows && !m_services.allows(protocol::Command::DeletePickupCode)) {
        Message(kNoDeleteRightMessage, kNoRightTitle);
        return;
    }
    std::string code;
    if (!SelectedCode(&code)) {
        Message(kNoCodeSelectedMessage, kTwoBlanksTitle);
        return;
    }
    QWidget* owner = m_services.window ? m_services.window : window();
    if (!Dialogs::Current().AskYesNo(owner, std::string(kConfirmDeleteMessage), std::string(kConfirmTitle),
                                     DialogIcon::Question))
        return;
    link::RequestSender& link = *m_services.link;
    const auto details = commands::QueryPickupCode(link, code);
    if (details.Is(protocol::QueryPickupCodeCode::NoSuchCode)) {
        Message(kCodeMissingMessage, kTwoBlanksTitle);
        return;
    }
    if (!details.Ok()) {
        Message(kConnectionFailedMessage, kTwoBlanksTitle);
        return;
    }

    SetDeleting(true);
    m_deleteSelected->setText(shell::Q(kDeletingCaption));
    DeletionTally tally;
    RemovalHooks hooks;
    QPointer<QPushButton> button = m_deleteSelected;
    hooks.onAttempt = [button](int attempts) {
        if (button) button->setText(shell::Q(DeletionProgressCaption(attempts)));
    };
    hooks.log = [](const std::string& line) { shell::WriteLog(line); };
    RemoveBoundLines(link, details.value, tally, hooks);
    const bool deleted = DeleteCodeWithRetry(link, code);
    Message(DeletionSummary(DeletionRun::Selected, deleted, tally), DeletionSummaryTitle(DeletionRun::Selected, code));
    RefreshCodeList();
    SetDeleting(false);
    if (m_services.refreshTitle) m_services.refreshTitle();
}

double PickupCodesPage::ReadClock() {
    // Without a network clock the central server's clock decides which codes have run out.
    const bool serverClock = m_services.clockUrl.empty();
    if (serverClock) shell::WriteLog(std::string(kServerClockLogLine));
    double now = http::AllZeroDateTime();
    QEventLoop loop;
    std::thread reader([&now, &loop, serverClock, link = m_services.link, url = m_services.clockUrl] {
        if (!serverClock) {
            now = http::ReadNetworkClockFrom(url);
        } else if (const auto clock = commands::GetServerTime(*link); clock.Ok()) {
            now = clock.value;
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The reader's quit is queued to the loop, which runs until it arrives; clicks wait for the clock.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    reader.join();
    return now;
}

void PickupCodesPage::DeleteExpiredCodes() {
    if (!m_services.link) return;
    if (m_services.allows && !m_services.allows(protocol::Command::DeletePickupCode)) {
        Message(kNoDeleteRightMessage, kNoRightTitle);
        return;
    }
    if (m_codes->count() == 0) {
        Message(kNoCodesListedMessage, kTwoBlanksTitle);
        return;
    }
    const double now = ReadClock();
    SetDeleting(true);
    m_deleteExpired->setText(shell::Q(kDeletingCaption));

    std::vector<std::string> codes;
    for (int i = 0; i < m_codes->count(); ++i) codes.push_back(shell::U8(m_codes->item(i)->text()));
    link::RequestSender& link = *m_services.link;
    RemovalHooks hooks;
    hooks.log = [](const std::string& line) { shell::WriteLog(line); };
    for (const std::string& code : codes) {
        const auto details = commands::QueryPickupCode(link, code);
        if (details.Is(protocol::QueryPickupCodeCode::NoSuchCode)) continue;
        if (!details.Ok()) {
            Message(kConnectionFailedMessage, kTwoBlanksTitle);
            continue;
        }
        if (!QualifiesAsExpired(details.value, now)) continue;
        DeletionTally tally;
        RemoveBoundLines(link, details.value, tally, hooks);
        const bool deleted = DeleteCodeWithRetry(link, code);
        Message(DeletionSummary(DeletionRun::Expired, deleted, tally), DeletionSummaryTitle(DeletionRun::Expired, code));
    }
    SetDeleting(false);
    if (m_services.refreshTitle) m_services.refreshTitle();
}

}  // namespace qmesh::codes
