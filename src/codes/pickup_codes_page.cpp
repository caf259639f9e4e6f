/*
 * Builds the page that lists pickup codes and runs its operations, with network work passed to
 * m_jobs and its results handled back on the GUI thread. A refresh fills m_listed and the list
 * widget together; selecting an item requests its details, and the expired run works from a copy
 * of m_listed. Both deletions follow one path: checks on the GUI thread, a job that removes bound
 * lines before the code itself, then messages posted back through QueueStep. That queue keeps a
 * run's closing step behind its messages. Attach has to supply the services before the operations
 * can do anything, since they return early without a link.
 */
#include "codes/pickup_codes_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <vector>

#include "codes/pickup_code_rules.h"
#include "commands/account.h"
#include "commands/pickup_codes.h"
#include "commands/settle.h"
#include "http/network_clock.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "support/in_flight.h"

namespace qmesh::codes {

using shell::DialogIcon;
using shell::Dialogs;
using shell::MakeButton;
using shell::MakeControl;
using shell::MakeLabel;

namespace {

// Used to size the list, not to validate codes: a longer code would still be listed, but might not
// fit the minimum width.
constexpr int kCodeLength = 18;  // characters of a pickup code
constexpr int kItemMargin = 12;  // pixels around an item's text

}  // namespace

PickupCodesPage::PickupCodesPage(QWidget* parent) : QWidget(parent) {
    m_codes = MakeControl<QListWidget>("提货码列表");
    m_details = MakeControl<QPlainTextEdit>("提货码编辑框");
    m_details->setReadOnly(true);
    m_refresh = MakeButton<QPushButton>("刷新提货码", "刷新提货码");
    m_copy = MakeButton<QPushButton>("复制选中提货码", "复制选中提货码");
    m_deleteSelected = MakeButton<QPushButton>("删除提货码", "删除选中提货码");
    m_deleteExpired = MakeButton<QPushButton>("删除过期提货码", "删除过期提货码");
    m_progress = MakeLabel("提货码_删除进度", "");
    // The list is at least as wide as a code of the widest characters ("W"), beside its frame and scroll bar.
    const int codeWidth = m_codes->fontMetrics().horizontalAdvance(QString(kCodeLength, QLatin1Char('W')));
    m_codes->setMinimumWidth(codeWidth + 2 * m_codes->frameWidth() +
                             m_codes->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + kItemMargin);

    // The list has the column's only stretch factor, so spare height goes to it while the buttons
    // keep their own height.
    auto* left = new QVBoxLayout;
    left->addWidget(m_refresh);
    left->addWidget(m_codes, 1);
    left->addWidget(m_copy);
    left->addWidget(m_deleteSelected);
    left->addWidget(m_deleteExpired);
    left->addWidget(m_progress);

    auto* right = new QVBoxLayout;
    right->addWidget(shell::MakeNote("", "点击提货码查询详细信息_代理只可查询管理自己生成的提货码"));
    right->addWidget(m_details, 1);

    // Constructing the layout with `this` installs it on the page, which then becomes the parent
    // of the widgets in the nested layouts. The stretch factors 1 and 3 share the width so that
    // the detail box gets about three quarters.
    auto* page = new QHBoxLayout(this);
    page->addLayout(left, 1);
    page->addLayout(right, 3);
}

// The services are stored before anything is connected, so a slot never runs against unset ones. A
// second call would connect the three plain signals again and make each click act twice.
void PickupCodesPage::Attach(CodesServices services) {
    m_services = std::move(services);
    connect(m_refresh, &QPushButton::clicked, this, &PickupCodesPage::RefreshCodeList);
    connect(m_codes, &QListWidget::itemSelectionChanged, this, &PickupCodesPage::ShowCodeDetails);
    connect(m_copy, &QPushButton::clicked, this, &PickupCodesPage::CopySelectedCode);
    // The deletion buttons go through the job runner instead of a plain connect, because the same
    // button has to stop its lane while that lane is running.
    m_jobs.BindButton(m_deleteSelected, kLaneDeleteSelected, [this] { DeleteSelectedCode(); });
    m_jobs.BindButton(m_deleteExpired, kLaneDeleteExpired, [this] { DeleteExpiredCodes(); });
}

// Item texts are the codes themselves, as RefreshCodeList adds them, so the text can be sent to
// the server as it is. `*code` is left untouched when the result is false.
bool PickupCodesPage::SelectedCode(std::string* code) const {
    const QList<QListWidgetItem*> selected = m_codes->selectedItems();
    if (selected.isEmpty()) return false;
    *code = shell::U8(selected.front()->text());
    return true;
}

// Falls back to this widget's own top-level window when the services name none, so the box still
// gets an owner.
void PickupCodesPage::Message(std::string_view text, std::string_view title) {
    Dialogs::Current().ShowMessage(m_services.window ? m_services.window : window(), std::string(text),
                                   std::string(title), DialogIcon::None);
}

// Reads the state from m_jobs each time and stores nothing, so it has to be called again after a
// lane starts or finishes. The details lane is not looked at: reading details blocks no button.
void PickupCodesPage::ShowRunState() {
    const bool listing = m_jobs.Busy(kLaneList);
    const bool deleting = Deleting();
    m_refresh->setEnabled(!listing && !deleting);
    // A running deletion's own button belongs to the job runner ("停止").
    if (!m_jobs.Busy(kLaneDeleteSelected)) m_deleteSelected->setEnabled(!listing && !deleting);
    if (!m_jobs.Busy(kLaneDeleteExpired)) m_deleteExpired->setEnabled(!listing && !deleting);
}

void PickupCodesPage::RefreshCodeList() {
    // Checked here as well as through the disabled button, because EndDeletion and outside callers
    // reach this method without a click.
    if (!m_services.link || m_jobs.Busy(kLaneList) || Deleting()) return;
    // Emptied before the request goes out, so after a failed read the page shows no stale codes
    // and DeleteExpiredCodes finds nothing to go through.
    m_codes->clear();
    m_details->clear();
    m_listed.clear();
    m_jobs.Call([link = m_services.link] { return commands::ListPickupCodes(*link); },
                [this](auto answer) {
                    if (!answer.Ok()) {
                        Message(kConnectionFailedMessage, kTwoBlanksTitle);
                        return;
                    }
                    if (answer.value.noCodes) {
                        Message(kNoCodesMessage, kNoCodesTitle);
                        return;
                    }
                    // Stored in the same order as the items below, so m_listed and the visible
                    // list stay in step.
                    m_listed = std::move(answer.value.codes);
                    QStringList items;
                    items.reserve(static_cast<qsizetype>(m_listed.size()));
                    for (const std::string& code : m_listed) items << shell::Q(code);
                    m_codes->addItems(items);
                },
                {.lane = kLaneList, .onFinished = [this] { ShowRunState(); }});
    // Runs after Call so that the list lane already counts as busy and the buttons turn off;
    // onFinished turns them on again.
    ShowRunState();
}

// Also runs when a selection disappears, for instance when the list is cleared; SelectedCode then
// returns false and no request is sent.
void PickupCodesPage::ShowCodeDetails() {
    std::string code;
    if (!m_services.link || !SelectedCode(&code)) return;
    m_detailsCode = code;
    // Details asked for while others are on their way: only the answer for the code still chosen is shown.
    m_jobs.Call([link = m_services.link, code] { return commands::QueryPickupCode(*link, code); },
                [this, code](auto answer) {
                    // If A is clicked and then B, m_detailsCode holds B, so A's late answer is
                    // dropped here, including its error messages.
                    if (code != m_detailsCode) return;
                    if (answer.Is(protocol::QueryPickupCodeCode::NoSuchCode)) {
                        Message(kCodeMissingMessage, kTwoBlanksTitle);
                        return;
                    }
                    if (!answer.Ok()) {
                        Message(kConnectionFailedMessage, kTwoBlanksTitle);
                        return;
                    }
                    m_details->setPlainText(shell::BoxDisplayText(formats::BuildCodeDetailsText(answer.value)));
                });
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

// GUI thread only, as m_steps and m_runningSteps have no lock. Example: while message 1 is open,
// the job posts message 2 and then ends; both calls just append and return, and once message 1 is
// closed the outer loop shows message 2 and then runs the end step.
void PickupCodesPage::QueueStep(std::function<void()> step) {
    m_steps.push_back(std::move(step));
    if (m_runningSteps) return;  // the step on screen (a message box) runs the rest when it returns
    m_runningSteps = true;
    while (!m_steps.empty()) {
        // Taken out of the queue before it runs, because the step may append further steps through
        // a nested event loop; the queue then holds just those that have not begun.
        std::function<void()> next = std::move(m_steps.front());
        m_steps.pop_front();
        next();
    }
    m_runningSteps = false;
}

// The texts are moved into the step, since it may run long after the caller's strings are gone.
void PickupCodesPage::QueueMessage(std::string text, std::string title) {
    QueueStep([this, text = std::move(text), title = std::move(title)] { Message(text, title); });
}

// Called right after m_jobs.Start, when the deletion's lane is already busy, which is what makes
// ShowRunState disable the other buttons.
void PickupCodesPage::BeginDeletion() {
    ShowRunState();  // the other deletion and the list's refresh wait
    m_progress->setText(shell::Q(kDeletingCaption));
}

void PickupCodesPage::EndDeletion(bool refreshList) {
    // After the run's messages have been shown.
    QueueStep([this, refreshList] {
        // The deletion's lane must be free by now: RefreshCodeList returns at once while
        // Deleting() is true, and the buttons would stay disabled.
        ShowRunState();
        if (refreshList) RefreshCodeList();
        if (m_services.refreshTitle) m_services.refreshTitle();
    });
}

namespace {

// The job's side of a deletion: progress and log lines, and the stop check before each bound line.
RemovalHooks JobHooks(shell::JobContext& job, bool showAttempts) {
    // The hooks hold `job` by reference, so they may be used only inside the job function that
    // received it. With showAttempts false, onAttempt stays unset and the attempt count does not
    // overwrite the expired run's own progress text.
    RemovalHooks hooks;
    if (showAttempts) {
        hooks.onAttempt = [&job](int attempts, size_t inFlight) {
            job.Progress(DeletionProgressCaption(attempts) + support::InFlightNote(inFlight));
        };
    }
    hooks.log = [](const std::string& line) { shell::WriteLog(line); };
    hooks.stopRequested = [&job] { return job.StopRequested(); };
    return hooks;
}

}  // namespace

void PickupCodesPage::DeleteSelectedCode() {
    if (!m_services.link || Deleting() || m_jobs.Busy(kLaneList)) return;
    // An unset `allows` means no restriction is applied on this side. The right is checked before
    // the selection, so a user without it gets that message first.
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
    // The job keeps a reference to the sender, not a copy, so the sender has to outlive the run.
    link::RequestSender& link = *m_services.link;

    m_jobs.Start(
        [this, &link, code](shell::JobContext& job) {
            // The code's bound lines as the server has them now.
            const auto details = commands::QueryPickupCode(link, code);
            // Without the details the bound lines are unknown, so the job ends here and leaves the
            // code in place. The message is posted because dialogs belong to the GUI thread.
            if (!details.Ok()) {
                const bool missing = details.Is(protocol::QueryPickupCodeCode::NoSuchCode);
                job.Progress({});
                job.Post([this, missing] {
                    QueueMessage(std::string(missing ? kCodeMissingMessage : kConnectionFailedMessage),
                                 std::string(kTwoBlanksTitle));
                });
                return;
            }
            DeletionTally tally;
            RemoveBoundLines(link, details.value, tally, JobHooks(job, true));
            // Stopped: the code stays, so that its remaining lines can still be found and deleted with it.
            if (job.StopRequested()) {
                job.Progress(std::string(kStoppedCaption));
                shell::WriteLog("删除提货码 " + code + " " + std::string(kStoppedCaption) + "，提货码未删除");
                job.Post([this, text = StoppedDeletionSummary(tally)] {
                    QueueMessage(text, DeletionSummaryTitle(DeletionRun::Selected, {}));
                });
                return;
            }
            // Reached only after the bound lines were handled without a stop. This call is given
            // neither the hooks nor the job, so a stop requested from here on no longer keeps the
            // code.
            const std::optional<bool> deleted = DeleteCodeWithRetry(link, code);
            job.Progress({});
            job.Post([this, text = DeletionSummary(DeletionRun::Selected, deleted, tally)] {
                QueueMessage(text, DeletionSummaryTitle(DeletionRun::Selected, {}));
            });
        },
        {.lane = kLaneDeleteSelected,
         .stoppable = true,
         .onProgress = [this](const std::string& text) { m_progress->setText(shell::Q(text)); },
         .onFinished = [this] { EndDeletion(true); }});
    BeginDeletion();
}

void PickupCodesPage::DeleteExpiredCodes() {
    if (!m_services.link || Deleting() || m_jobs.Busy(kLaneList)) return;
    if (m_services.allows && !m_services.allows(protocol::Command::DeletePickupCode)) {
        Message(kNoDeleteRightMessage, kNoRightTitle);
        return;
    }
    if (m_listed.empty()) {
        Message(kNoCodesListedMessage, kTwoBlanksTitle);
        return;
    }
    // A copy, so the run keeps its own set of codes whatever happens to m_listed meanwhile.
    std::vector<std::string> codes = m_listed;
    link::RequestSender& link = *m_services.link;

    m_jobs.Start(
        [this, &link, codes = std::move(codes), clockUrl = m_services.clockUrl](shell::JobContext& job) {
            // Without a network clock the central server's clock decides which codes have run out.
            double now = http::AllZeroDateTime();
            if (!clockUrl.empty()) {
                now = http::ReadNetworkClockFrom(clockUrl);
            } else {
                shell::WriteLog(std::string(kServerClockLogLine));
                if (const auto clock = commands::GetServerTime(link); clock.Ok()) now = clock.value;
            }
            const RemovalHooks hooks = JobHooks(job, false);
            auto message = [this, &job](std::string text, std::string title) {
                job.Post([this, text = std::move(text), title = std::move(title)] { QueueMessage(text, title); });
            };
            // A stop noticed here, between two codes, ends the run with only the stopped caption;
            // one during a code's lines is reported inside the loop.
            for (size_t i = 0; i < codes.size() && !job.StopRequested(); ++i) {
                const std::string& code = codes[i];
                job.Progress(ExpiredRunProgress(i + 1, codes.size()));
                const auto details = commands::QueryPickupCode(link, code);
                // The list may be older than the server's state, so a code that has vanished is
                // passed over silently. A failed query is reported, and the run goes on with the
                // next code.
                if (details.Is(protocol::QueryPickupCodeCode::NoSuchCode)) continue;
                if (!details.Ok()) {
                    message(std::string(kConnectionFailedMessage), std::string(kTwoBlanksTitle));
                    continue;
                }
                if (!QualifiesAsExpired(details.value, now)) continue;
                DeletionTally tally;
                RemoveBoundLines(link, details.value, tally, hooks);
                if (job.StopRequested()) {
                    message(StoppedDeletionSummary(tally), DeletionSummaryTitle(DeletionRun::Expired, code));
                    // The interrupted code counts among those left: stopped at i = 2 of 5 codes,
                    // the arguments are 2 and 3.
                    shell::WriteLog("删除过期提货码" + commands::StoppedRunText(i, codes.size() - i));
                    break;
                }
                const std::optional<bool> deleted = DeleteCodeWithRetry(link, code);
                message(DeletionSummary(DeletionRun::Expired, deleted, tally),
                        DeletionSummaryTitle(DeletionRun::Expired, code));
            }
            job.Progress(job.StopRequested() ? std::string(kStoppedCaption) : std::string());
        },
        {.lane = kLaneDeleteExpired,
         .stoppable = true,
         .onProgress = [this](const std::string& text) { m_progress->setText(shell::Q(text)); },
         .onFinished = [this] { EndDeletion(false); }});
    BeginDeletion();
}

}  // namespace qmesh::codes
