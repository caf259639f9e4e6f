/*
 * Builds the two voucher tabs and runs their operations as jobs, so that the window stays usable
 * while requests are on their way. A click reads the inputs and asks its question on the GUI
 * thread, then starts a job that gets copies of those inputs. The job sends the requests through
 * the shared link and posts its lines back to the boxes. Each operation has its own lane, which
 * keeps it from being started twice. Attach must run first: before it there is no link, and the
 * operations return at once.
 */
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
#include <vector>

#include "commands/account.h"
#include "commands/changes.h"
#include "commands/vouchers.h"
#include "link/reply.h"
#include "overview/cell_values.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "support/date_time.h"
#include "support/in_flight.h"

namespace qmesh::codes {

using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;

// Only builds the widgets; the buttons do nothing until Attach binds them. Controls are created
// without a parent, and Qt gives them one when their layout or tab is added, so the page ends up
// owning and deleting them.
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
    m_createProgress = MakeLabel("卡密生成_进度", "");
    form->addRow(QString(), m_createProgress);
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
    m_manageProgress = MakeLabel("卡密管理_进度", "");
    buttons->addWidget(m_manageProgress);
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

// The services are stored before the buttons are bound, because the handlers read m_services when
// they run. The counter is connected here too, and until the first text change it shows the 0 set
// by the constructor.
void VouchersPage::Attach(CodesServices services) {
    m_services = std::move(services);
    m_jobs.BindButton(m_create, kLaneCreate, [this] { CreateVouchers(); });
    m_jobs.BindButton(m_query, kLaneQuery, [this] { QueryVouchers(); });
    m_jobs.BindButton(m_ban, kLaneBan, [this] { BanVouchers(); });
    m_jobs.BindButton(m_unban, kLaneUnban, [this] { UnbanVouchers(); });
    connect(m_input, &QPlainTextEdit::textChanged, this, &VouchersPage::UpdateVoucherCount);
}

namespace {

// Appends `line` + "\r\n" to `box` on the GUI thread.
void AppendLine(shell::JobContext& job, QPlainTextEdit* box, std::string line) {
    job.Post([box, line = std::move(line)] {
        // The cursor goes to the end first because insertPlainText writes at the cursor, which the
        // operator may have moved by clicking into the box.
        box->moveCursor(QTextCursor::End);
        box->insertPlainText(shell::Q(line) + QLatin1Char('\n'));
    });
}

}  // namespace

void VouchersPage::Message(std::string_view text, std::string_view title) {
    shell::Dialogs::Current().ShowMessage(m_services.window ? m_services.window : window(), std::string(text),
                                          std::string(title), shell::DialogIcon::None);
}

// The callback is copied into the job, so the worker does not read m_services. Without a callback
// there is nothing to refresh.
void VouchersPage::RefreshTitleSoon() {
    if (!m_services.refreshTitle) return;
    m_jobs.Start([refresh = m_services.refreshTitle](shell::JobContext&) { refresh(); });
}

// Checks the inputs, obtains the balance if it can matter, and hands over to ConfirmAndCreate. An
// input error ends it before anything is sent or cleared.
void VouchersPage::CreateVouchers() {
    if (!m_services.link || m_jobs.Busy(kLaneCreate)) return;
    const double amount = AmountValue(shell::U8(m_amount->text()));
    const int64_t count = overview::IntegerValue(shell::U8(m_count->text()));
    if (const auto error = CreationInputError(amount, count)) {
        Message(*error, "");
        return;
    }
    // One click must not spend a balance by accident: a large run, or one beyond the balance, is confirmed first.
    // A run of more than 100 is asked about anyway, so only a smaller one needs the balance (read off the GUI
    // thread, the button waiting meanwhile).
    if (count > kVouchersWithoutQuestion) return ConfirmAndCreate(amount, count, std::nullopt);
    // The first function runs off the GUI thread and its result goes to the second. Amount and
    // count are captured by value, so later edits of the fields do not change a run already
    // checked. Sharing the creation lane keeps a second click from starting another run meanwhile.
    // For example, 50 vouchers of 10 against a balance of 300 cost 500 and are asked about.
    m_jobs.Call(
        [link = m_services.link] {
            const auto balance = commands::GetBalance(*link);
            // A balance that cannot be read does not block the run: it becomes nullopt, and as the
            // count is at most 100 here, no question follows.
            return balance.Ok() ? std::optional<double>(balance.value) : std::nullopt;
        },
        [this, amount, count](std::optional<double> balance) { ConfirmAndCreate(amount, count, balance); },
        {.lane = kLaneCreate});
}

// Expects an amount and count that passed CreationInputError. Answering no returns before the old
// log is cleared, so the previous run's vouchers stay visible.
void VouchersPage::ConfirmAndCreate(double amount, int64_t count, std::optional<double> balance) {
    if (const auto question = CreationQuestion(amount, count, balance);
        question && !shell::Dialogs::Current().AskYesNo(m_services.window ? m_services.window : window(), *question,
                                                        "请确认", shell::DialogIcon::Question))
        return;
    // The remark is read after the question, while amount and count come from the click.
    const std::string remark = shell::U8(m_remark->text());
    m_creationLog->clear();
    m_creationLog->insertPlainText(shell::BoxDisplayText(CreationHeader(count, support::OleNow())));
    m_createProgress->setText(shell::Q(CreationProgress(0, count)));
    link::RequestSender& link = *m_services.link;
    QPlainTextEdit* log = m_creationLog;
    // The charged callback is called while the lambda is being built, on the GUI thread, and the
    // job only gets its result. Without a callback the operator counts as charged, the more
    // careful assumption, as it brings in the balance check below.
    m_jobs.Start(
        [&link, log, amount, count, remark, charged = !m_services.charged || m_services.charged()](
            shell::JobContext& job) {
            // The vouchers compete for the operator's balance: up to [link] in_flight creations on their way at once
            // only when it covers the whole run, else one at a time; each is reported in turn.
            std::optional<double> balance;
            // The balance is asked for again because the one used for the question may be missing,
            // as in runs above 100, or out of date. The request is spared when it could not
            // matter: nothing is charged, the link allows one request at a time, or there is a
            // single voucher.
            if (charged && link.MaxInFlight() > 1 && count > 1) {
                const auto asked = commands::GetBalance(link);
                if (asked.Ok()) balance = asked.value;
            }
            const int inFlight = support::InFlightForBalance(link.MaxInFlight(), charged, balance,
                                                             amount * static_cast<double>(count));
            using Created = decltype(commands::CreateVoucher(link, amount, remark));
            const auto done = static_cast<int64_t>(support::RunInFlight<Created>(
                static_cast<size_t>(count), inFlight,
                [&](size_t) { return commands::SettleCreateVoucher(link, amount, remark).last; },
                [&](size_t, Created& answer) {
                    AppendLine(job, log, CreationResultLine(answer, amount));
                    // The two logs differ on purpose: the box shows the voucher, while the
                    // activity log gets CreationLogLine, which leaves it out on success, plus the
                    // answer's reason.
                    shell::WriteLog(link::WithReason(CreationLogLine(answer, amount), answer.reason));
                },
                {.stop = [&job] { return job.StopRequested(); },
                 .progress = [&](size_t done, size_t inFlight) {
                     job.Progress(CreationProgress(static_cast<int64_t>(done), count) + support::InFlightNote(inFlight));
                 }}));
            // Fewer results than vouchers means that the run ended early, so the last progress
            // text is replaced by one that says it was stopped. With 7 of 20 done it ends in 7/20.
            if (done < count) job.Progress(CreationProgress(done, count, true));
        },
        {.lane = kLaneCreate,
         .stoppable = true,
         .onProgress = [this](const std::string& text) { m_createProgress->setText(shell::Q(text)); },
         .onFinished = [this] { RefreshTitleSoon(); }});
}

void VouchersPage::QueryVouchers() { RunOverVouchers(VoucherRun::Lookup); }

void VouchersPage::BanVouchers() { RunOverVouchers(VoucherRun::Ban); }

void VouchersPage::UnbanVouchers() { RunOverVouchers(VoucherRun::Unban); }

// The shared path of the three operations, which differ in lane, question and request. Only this
// run's lane is tested for being busy. A lookup changes nothing and therefore starts without a
// question.
void VouchersPage::RunOverVouchers(VoucherRun run) {
    const Lane lane = run == VoucherRun::Lookup ? kLaneQuery : run == VoucherRun::Ban ? kLaneBan : kLaneUnban;
    if (!m_services.link || m_jobs.Busy(lane)) return;
    if (run != VoucherRun::Lookup &&
        !shell::Dialogs::Current().AskYesNo(
            m_services.window ? m_services.window : window(),
            std::string(run == VoucherRun::Ban ? kConfirmBanMessage : kConfirmUnbanMessage), "请确认",
            shell::DialogIcon::Question))
        return;
    // The box is read after the question and copied into the job, so editing it during the run has
    // no effect.
    std::vector<std::string> vouchers = InputLines(shell::BoxText(m_input->toPlainText()));
    // Blank lines would otherwise be sent as empty vouchers. Duplicates stay, and each gets its
    // own request and result line.
    std::erase_if(vouchers, [](const std::string& voucher) { return voucher.empty(); });
    m_result->clear();
    m_manageProgress->setText(shell::Q(VoucherRunProgress(run, 0, vouchers.size())));
    link::RequestSender& link = *m_services.link;
    QPlainTextEdit* box = m_result;
    m_jobs.Start(
        [&link, box, run, vouchers = std::move(vouchers)](shell::JobContext& job) {
            // Each voucher's request and its result line; up to [link] in_flight on their way, shown in turn.
            const auto ask = [&](size_t i) -> std::string {
                const std::string& voucher = vouchers[i];
                switch (run) {
                    case VoucherRun::Lookup:
                        return LookupResultLine(voucher, commands::VoucherBalance(link, voucher));
                    case VoucherRun::Ban:
                        return BanResultLine(BanAction::Ban, voucher, commands::SettleBanVoucher(link, voucher));
                    case VoucherRun::Unban:
                        // Unban leaves the switch for the return below, which gives the function a
                        // result on each path.
                        break;
                }
                return BanResultLine(BanAction::Unban, voucher, commands::SettleUnbanVoucher(link, voucher));
            };
            const size_t done = support::RunInFlight<std::string>(
                vouchers.size(), link.MaxInFlight(), ask,
                [&](size_t, std::string& line) { AppendLine(job, box, line); },
                {.stop = [&job] { return job.StopRequested(); },
                 .key = [&](size_t i) { return vouchers[i]; },  // one voucher's requests one after the other
                 .progress = [&](size_t done, size_t inFlight) {
                     job.Progress(VoucherRunProgress(run, done, vouchers.size()) + support::InFlightNote(inFlight));
                 }});
            if (done < vouchers.size()) job.Progress(VoucherRunProgress(run, done, vouchers.size(), true));
        },
        {.lane = lane, .stoppable = true, .onProgress = [this](const std::string& text) {
             m_manageProgress->setText(shell::Q(text));
         }});
}

// Counts the whole text anew on each change, so typing, pasting and clearing need no separate
// handling.
void VouchersPage::UpdateVoucherCount() {
    m_countLabel->setText(shell::Q(VoucherCountCaption(shell::BoxText(m_input->toPlainText()))));
}

}  // namespace qmesh::codes
