/*
 * Builds the page and runs its two refreshes as background jobs. A left click on a label reaches
 * the event filter, which starts the title job or the statement job. The statement job fetches,
 * parses and computes the chart points off the GUI thread, then posts one callback that hands the
 * same entries to list and chart. A request made during a statement job just sets a flag, which
 * the job's finish handler turns into one further run. The CSV export works from the rows the
 * model holds at that moment.
 */
#include "codes/log_balance_page.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "shell/column_widths.h"
#include "codes/balance_chart.h"
#include "codes/cut_text_tips.h"
#include "codes/statement_model.h"
#include "codes/statement_view.h"
#include "commands/account.h"
#include "shell/controls.h"
#include "shell/dialogs.h"

namespace qmesh::codes {
namespace {

QLabel* ClickableLabel(const char* name, const char* caption) {
    QLabel* label = shell::MakeLabel(name, caption);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color: #1a5fb4; text-decoration: underline;"));
    return label;
}

// The widest text a time cell holds ("yyyy/M/d hh:mm:ss" with two-digit month and day).
constexpr const char* kWidestTime = "0000/00/00 00:00:00";
constexpr int kCellMargin = 16;  // pixels around a cell's text

}  // namespace

LogBalancePage::LogBalancePage(QWidget* parent) : QWidget(parent) {
    m_logBox = shell::MakeControl<QPlainTextEdit>("日志输出编辑框");
    m_logBox->setReadOnly(true);

    m_refreshBalance = ClickableLabel("标签39", "点击刷新当前账户余额");
    m_refreshStatement = ClickableLabel("标签38", "点击重新获取余额明细");
    m_model = new StatementModel(this);
    m_statementList = shell::MakeControl<QTreeView>("超级列表框_余额明细");
    m_statementList->setRootIsDecorated(false);
    m_statementList->setUniformRowHeights(true);
    m_statementList->setItemsExpandable(false);
    m_statementList->setModel(m_model);
    m_statementList->setContextMenuPolicy(Qt::CustomContextMenu);
    // A view does not own its delegate; the list passed as parent is what deletes it.
    m_statementList->setItemDelegate(new CutTextTips(m_statementList));
    for (size_t i = 0; i < kStatementColumns.size(); ++i) {
        m_statementList->setColumnWidth(static_cast<int>(i), kStatementColumns[i].width);
    }
    // Runs after the default widths are set, since it widens the column from whatever width it
    // finds.
    FitTimeColumn();
    shell::FitColumnsOnFirstFill(m_statementList);
    // Widths restored from an earlier session may be narrower than a time: each fill widens the column again.
    connect(m_model, &QAbstractItemModel::modelReset, this, &LogBalancePage::FitTimeColumn);
    // Created without a parent; adding it to the splitter below gives it one, and so an owner.
    m_chart = new BalanceChart;
    m_chart->setMinimumHeight(160);

    auto* labels = new QHBoxLayout;
    labels->addWidget(m_refreshBalance);
    labels->addWidget(m_refreshStatement);
    labels->addStretch(1);
    auto* listAndChart = new QSplitter(Qt::Vertical);
    listAndChart->addWidget(m_statementList);
    listAndChart->addWidget(m_chart);
    // Extra height is shared 3 to 2 between list and chart.
    listAndChart->setStretchFactor(0, 3);
    listAndChart->setStretchFactor(1, 2);
    auto* right = new QVBoxLayout;
    right->addLayout(labels);
    right->addWidget(listAndChart, 1);

    auto* page = new QHBoxLayout(this);
    page->addWidget(m_logBox, 1);
    page->addLayout(right, 1);
}

// The services must be stored before the filters go in, because a click reads them. A second call
// would connect the menu signal again and open the menu twice per request.
void LogBalancePage::Attach(CodesServices services) {
    m_services = std::move(services);
    m_refreshBalance->installEventFilter(this);
    m_refreshStatement->installEventFilter(this);
    connect(m_statementList, &QWidget::customContextMenuRequested, this, &LogBalancePage::ShowListMenu);
}

bool LogBalancePage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == m_refreshBalance) {
            RefreshTitleBalance();
            // Returning true ends the event here, so the label itself does not see the press.
            return true;
        }
        if (watched == m_refreshStatement) {
            RefreshStatement();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LogBalancePage::FitTimeColumn() {
    constexpr int kTimeColumn = 1;
    const int needed = m_statementList->fontMetrics().horizontalAdvance(QString::fromLatin1(kWidestTime)) + kCellMargin;
    // Widens but never narrows, so a column the user has made wider stays so. With a text of 120
    // pixels, 136 are needed: a width of 100 becomes 136, one of 150 is kept.
    if (m_statementList->columnWidth(kTimeColumn) < needed) m_statementList->setColumnWidth(kTimeColumn, needed);
}

void LogBalancePage::RefreshTitleBalance() {
    if (!m_services.refreshTitle) return;
    // The job gets its own copy of the function and so does not read the page's services from
    // another thread.
    m_jobs.Start([refresh = m_services.refreshTitle](shell::JobContext&) { refresh(); }, {.lane = kLaneTitle});
}

void LogBalancePage::RefreshStatement() {
    if (!m_services.link) return;
    // The rows on show are left alone here; the rerun clears them when it starts.
    if (m_jobs.Busy(kLaneStatement)) {
        m_statementAgain = true;
        return;
    }
    // List and chart are emptied together before the request, so old rows do not stand beside a
    // chart that says it is loading.
    m_model->SetEntries(nullptr);
    m_chart->ShowLoading();
    // The login is read at the start of each run, before the job begins, so a rerun sends the
    // account that is current by then. Without a provider both strings are empty.
    const auto [account, password] =
        m_services.loginOperator ? m_services.loginOperator() : std::pair<std::string, std::string>();
    link::RequestSender& link = *m_services.link;
    m_jobs.Start(
        [this, &link, account, password](shell::JobContext& job) {
            const auto answer = commands::GetStatement(link, account, password);
            if (!answer.Ok()) {
                // Widgets are touched in posted callbacks, not in the job's own code. The list is
                // already empty at this point; the chart still needs the call to drop its loading
                // hint.
                job.Post([this] {
                    m_chart->SetEntries(nullptr, {});
                    shell::Dialogs::Current().ShowMessage(MessageOwner(), std::string(kStatementFailedMessage), "",
                                                          shell::DialogIcon::None);
                });
                return;
            }
            auto entries =
                std::make_shared<const std::vector<formats::StatementEntry>>(formats::ParseStatement(answer.value));
            std::vector<BalancePoint> points = BalancePoints(*entries);
            // Both views are filled in one callback, so no other GUI event can find the list and
            // the chart showing different statements. The entries are shared and const, while the
            // points are moved into the chart.
            job.Post([this, entries = std::move(entries), points = std::move(points)]() mutable {
                m_model->SetEntries(entries);
                m_chart->SetEntries(entries, std::move(points));
            });
        },
        {.lane = kLaneStatement, .onFinished = [this] {
             if (!m_statementAgain) return;
             // Cleared before the new run starts, so that clicks during that run can set it
             // afresh. Left set, it would start refreshes without end.
             m_statementAgain = false;
             RefreshStatement();
         }});
}

bool LogBalancePage::ExportStatementCsv(const QString& path) const {
    // Stands in for the rows while the model has none, as during a refresh or after a failed one;
    // the file is then written from an empty list.
    static const std::vector<formats::StatementEntry> kNone;
    const std::string csv = StatementCsv(m_model->Entries() ? *m_model->Entries() : kNone);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const qint64 written = file.write(csv.data(), static_cast<qint64>(csv.size()));
    // QFile buffers its writes, so a full count alone does not prove the bytes went out; the flush
    // brings up errors such as a full disk.
    return written == static_cast<qint64>(csv.size()) && file.flush();
}

void LogBalancePage::ShowListMenu(const QPoint& position) {
    QMenu menu(this);
    QAction* exportCsv = menu.addAction(QStringLiteral("导出CSV…"));
    // The position is in viewport coordinates, hence the mapping through the viewport. A dismissed
    // menu returns null, which also ends here.
    if (menu.exec(m_statementList->viewport()->mapToGlobal(position)) != exportCsv) return;
    ExportStatement();
}

void LogBalancePage::ExportStatement() {
    const std::optional<std::string> chosen =
        shell::Dialogs::Current().AskSaveFile(this, "导出余额明细", "余额明细.csv", "CSV (*.csv)");
    if (!chosen) return;
    const QString path = shell::Q(*chosen);
    if (!ExportStatementCsv(path)) {
        shell::Dialogs::Current().ShowMessage(MessageOwner(), "无法写入文件：" + shell::U8(path), " ",
                                              shell::DialogIcon::Warning);
        return;
    }
    shell::Dialogs::Current().ShowMessage(MessageOwner(), std::string(kStatementExportedMessage) + *chosen, " ",
                                          shell::DialogIcon::Information);
}

}  // namespace qmesh::codes
