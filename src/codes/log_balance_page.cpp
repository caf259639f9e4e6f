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

// The statement lock: one refresh from the clearing of the list to the end of its filling.
std::mutex& StatementLock() {
    static std::mutex lock;
    return lock;
}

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
    for (size_t i = 0; i < kStatementColumns.size(); ++i) {
        m_statementList->setColumnWidth(static_cast<int>(i), kStatementColumns[i].width);
    }
    shell::FitColumnsOnFirstFill(m_statementList);
    m_chart = new BalanceChart;
    m_chart->setMinimumHeight(160);

    auto* labels = new QHBoxLayout;
    labels->addWidget(m_refreshBalance);
    labels->addWidget(m_refreshStatement);
    labels->addStretch(1);
    auto* listAndChart = new QSplitter(Qt::Vertical);
    listAndChart->addWidget(m_statementList);
    listAndChart->addWidget(m_chart);
    listAndChart->setStretchFactor(0, 3);
    listAndChart->setStretchFactor(1, 2);
    auto* right = new QVBoxLayout;
    right->addLayout(labels);
    right->addWidget(listAndChart, 1);

    auto* page = new QHBoxLayout(this);
    page->addWidget(m_logBox, 1);
    page->addLayout(right, 1);
}

LogBalancePage::~LogBalancePage() {
    // The threads post only through queued calls, which Qt drops once the page is gone.
    for (Worker& worker : m_workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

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
            return true;
        }
        if (watched == m_refreshStatement) {
            RefreshStatement();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LogBalancePage::Post(std::function<void()> update) {
    QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
}

void LogBalancePage::StartThread(std::function<void()> work) {
    // Threads that have ended are joined here, so that clicks over a long session leave nothing behind.
    std::erase_if(m_workers, [](Worker& worker) {
        if (!*worker.done) return false;
        worker.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++m_running;
    m_workers.push_back({std::thread([this, done, work = std::move(work)] {
                             work();
                             --m_running;
                             *done = true;
                         }),
                         done});
}

void LogBalancePage::RefreshTitleBalance() {
    if (!m_services.refreshTitle) return;
    StartThread([refresh = m_services.refreshTitle] { refresh(); });
}

void LogBalancePage::RefreshStatement() {
    if (!m_services.link) return;
    link::RequestSender& link = *m_services.link;
    StartThread([this, &link, loginOperator = m_services.loginOperator] {
        std::lock_guard lock(StatementLock());
        // Updates reach the GUI thread in the order they were posted, so a later refresh's rows replace these.
        Post([this] {
            m_model->SetEntries(nullptr);
            m_chart->SetEntries(nullptr, {});
        });
        const auto [account, password] = loginOperator ? loginOperator() : std::pair<std::string, std::string>();
        const auto answer = commands::GetStatement(link, account, password);
        if (!answer.Ok()) {
            Post([this] {
                shell::Dialogs::Current().ShowMessage(m_services.window ? m_services.window : window(),
                                                      std::string(kStatementFailedMessage), "",
                                                      shell::DialogIcon::None);
            });
            return;
        }
        auto entries = std::make_shared<const std::vector<formats::StatementEntry>>(formats::ParseStatement(answer.value));
        std::vector<BalancePoint> points = BalancePoints(*entries);
        Post([this, entries = std::move(entries), points = std::move(points)]() mutable {
            m_model->SetEntries(entries);
            m_chart->SetEntries(entries, std::move(points));
        });
    });
}

bool LogBalancePage::ExportStatementCsv(const QString& path) const {
    static const std::vector<formats::StatementEntry> kNone;
    const std::string csv = StatementCsv(m_model->Entries() ? *m_model->Entries() : kNone);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const qint64 written = file.write(csv.data(), static_cast<qint64>(csv.size()));
    return written == static_cast<qint64>(csv.size()) && file.flush();
}

void LogBalancePage::ShowListMenu(const QPoint& position) {
    QMenu menu(this);
    QAction* exportCsv = menu.addAction(QStringLiteral("导出CSV…"));
    if (menu.exec(m_statementList->viewport()->mapToGlobal(position)) != exportCsv) return;
    const std::optional<std::string> chosen =
        shell::Dialogs::Current().AskSaveFile(this, "导出余额明细", "余额明细.csv", "CSV (*.csv)");
    if (!chosen) return;
    const QString path = shell::Q(*chosen);
    if (!ExportStatementCsv(path)) {
        shell::Dialogs::Current().ShowMessage(m_services.window ? m_services.window : window(),
                                              "无法写入文件：" + shell::U8(path), " ", shell::DialogIcon::Warning);
    }
}

}  // namespace qmesh::codes
