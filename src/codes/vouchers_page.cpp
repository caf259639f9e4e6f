#include "codes/vouchers_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include "codes/voucher_rules.h"
#include "commands/vouchers.h"
#include "link/reply.h"
#include "overview/cell_values.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "support/date_time.h"

namespace qmesh::codes {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

VouchersPage::VouchersPage(QWidget* parent) : QWidget(parent) {
    auto* tabs = MakeControl<QTabWidget>("高级选择夹2");

    // Creation.
    auto* create = new QWidget;
    auto* form = new QFormLayout;
    m_amount = MakeEdit("卡密生成_金额");
    m_count = MakeEdit("卡密生成_数量");
    m_remark = MakeEdit("卡密生成_备注内容");
    m_create = MakeButton<QPushButton>("按钮_生成卡密", "生成卡密");
    form->addRow(QStringLiteral("卡密所含金额："), m_amount);
    form->addRow(QStringLiteral("生成卡密数量："), m_count);
    form->addRow(QStringLiteral("生成备注内容："), m_remark);
    form->addRow(QString(), m_create);
    m_creationLog = MakeControl<QPlainTextEdit>("卡密_生成日志");
    m_creationLog->setReadOnly(true);
    auto* createLayout = new QHBoxLayout(create);
    createLayout->addLayout(form, 1);
    createLayout->addWidget(m_creationLog, 3);
    tabs->addTab(create, QStringLiteral("卡密生成"));

    // Lookup, ban, unban.
    auto* manage = new QWidget;
    auto* input = new QVBoxLayout;
    m_input = MakeControl<QPlainTextEdit>("编辑框_卡密查询_待查询");
    m_countLabel = MakeLabel("标签_卡密查询_数量提示", "当前卡密数量：0");
    input->addWidget(MakeLabel("", "输入要操作的卡密，一行一个"));
    input->addWidget(m_input, 1);
    input->addWidget(m_countLabel);
    m_query = MakeButton<QPushButton>("按钮_卡密查询_开始查询", "查询卡密状态");
    m_ban = MakeButton<QPushButton>("按钮_批量封禁卡密", "批量_封禁卡密");
    m_unban = MakeButton<QPushButton>("按钮_批量解封卡密", "批量_解封卡密");
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_query);
    buttons->addWidget(m_ban);
    buttons->addWidget(m_unban);
    buttons->addStretch(1);
    auto* result = new QVBoxLayout;
    result->addWidget(MakeLabel("", "操作结果"));
    m_result = MakeControl<QPlainTextEdit>("编辑框_卡密管理_操作结果");
    m_result->setReadOnly(true);
    result->addWidget(m_result, 1);
    auto* manageLayout = new QHBoxLayout(manage);
    manageLayout->addLayout(input, 2);
    manageLayout->addLayout(buttons);
    manageLayout->addLayout(result, 3);
    tabs->addTab(manage, QStringLiteral("卡密查询/封禁/解封"));

    auto* page = new QVBoxLayout(this);
    page->addWidget(tabs);
}

VouchersPage::~VouchersPage() {
    // The threads post only through queued calls, which Qt drops once the page is gone.
    m_stopping = true;
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
}

void VouchersPage::Attach(CodesServices services) {
    m_services = std::move(services);
    connect(m_create, &QPushButton::clicked, this, &VouchersPage::CreateVouchers);
    connect(m_query, &QPushButton::clicked, this, &VouchersPage::QueryVouchers);
    connect(m_ban, &QPushButton::clicked, this, &VouchersPage::BanVouchers);
    connect(m_unban, &QPushButton::clicked, this, &VouchersPage::UnbanVouchers);
    connect(m_input, &QPlainTextEdit::textChanged, this, &VouchersPage::UpdateVoucherCount);
}

bool VouchersPage::Busy() const {
    for (const auto& running : m_running) {
        if (running) return true;
    }
    return false;
}

void VouchersPage::Message(std::string_view text, std::string_view title) {
    shell::Dialogs::Current().ShowMessage(m_services.window ? m_services.window : window(), std::string(text),
                                          std::string(title), shell::DialogIcon::None);
}

void VouchersPage::Post(std::function<void()> update) {
    QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
}

void VouchersPage::PostLine(QPlainTextEdit* box, std::string line) {
    Post([box, line = std::move(line)] {
        box->moveCursor(QTextCursor::End);
        box->insertPlainText(shell::Q(line) + QLatin1Char('\n'));
    });
}

void VouchersPage::Start(Operation operation, QPushButton* button, std::function<void()> work) {
    if (m_running[operation].exchange(true)) return;
    if (m_threads[operation].joinable()) m_threads[operation].join();  // its last run has ended
    button->setEnabled(false);
    m_threads[operation] = std::thread([this, operation, button, work = std::move(work)] {
        work();
        Post([this, operation, button] {
            button->setEnabled(true);
            m_running[operation] = false;
        });
    });
}

void VouchersPage::CreateVouchers() {
    if (!m_services.link) return;
    const double amount = AmountValue(shell::U8(m_amount->text()));
    const int64_t count = overview::IntegerValue(shell::U8(m_count->text()));
    if (const auto error = CreationInputError(amount, count)) {
        Message(*error, "");
        return;
    }
    // One click must not spend a balance by accident: a large run is confirmed first.
    if (const auto question = LargeCreationQuestion(amount, count);
        question && !shell::Dialogs::Current().AskYesNo(m_services.window ? m_services.window : window(), *question,
                                                        "请确认", shell::DialogIcon::Question))
        return;
    if (m_running[Create]) return;
    const std::string remark = shell::U8(m_remark->text());
    m_creationLog->clear();
    m_creationLog->insertPlainText(shell::BoxDisplayText(CreationHeader(count, support::OleNow())));
    link::RequestSender& link = *m_services.link;
    Start(Create, m_create, [this, &link, amount, count, remark] {
        for (int64_t i = 0; i < count && !m_stopping; ++i) {
            const auto answer = commands::CreateVoucher(link, amount, remark);
            PostLine(m_creationLog, CreationResultLine(answer, amount));
            shell::WriteLog(link::WithReason(CreationLogLine(answer, amount), answer.reason));
        }
        if (!m_stopping && m_services.refreshTitle) m_services.refreshTitle();
    });
}

void VouchersPage::QueryVouchers() {
    if (!m_services.link || m_running[Query]) return;
    const std::vector<std::string> lines = InputLines(shell::BoxText(m_input->toPlainText()));
    m_result->clear();
    link::RequestSender& link = *m_services.link;
    Start(Query, m_query, [this, &link, lines] {
        for (const std::string& voucher : lines) {
            if (m_stopping) break;
            if (voucher.empty()) continue;
            const auto answer = commands::VoucherBalance(link, voucher);
            PostLine(m_result, LookupResultLine(voucher, answer));
        }
    });
}

void VouchersPage::BanVouchers() { SetVoucherBans(true); }

void VouchersPage::UnbanVouchers() { SetVoucherBans(false); }

void VouchersPage::SetVoucherBans(bool ban) {
    const Operation operation = ban ? Ban : Unban;
    if (!m_services.link || m_running[operation]) return;
    QWidget* owner = m_services.window ? m_services.window : window();
    if (!shell::Dialogs::Current().AskYesNo(owner, std::string(ban ? kConfirmBanMessage : kConfirmUnbanMessage),
                                            "请确认", shell::DialogIcon::Question))
        return;
    const std::vector<std::string> lines = InputLines(shell::BoxText(m_input->toPlainText()));
    m_result->clear();
    link::RequestSender& link = *m_services.link;
    const BanAction action = ban ? BanAction::Ban : BanAction::Unban;
    Start(operation, ban ? m_ban : m_unban, [this, &link, lines, action] {
        for (const std::string& voucher : lines) {
            if (m_stopping) break;
            if (voucher.empty()) continue;
            const auto answer = action == BanAction::Ban ? commands::BanVoucher(link, voucher)
                                                         : commands::UnbanVoucher(link, voucher);
            PostLine(m_result, BanResultLine(action, voucher, answer));
        }
    });
}

void VouchersPage::UpdateVoucherCount() {
    m_countLabel->setText(shell::Q(VoucherCountCaption(shell::BoxText(m_input->toPlainText()))));
}

}  // namespace qmesh::codes
