#pragma once
// The 日志输出/余额明细 page: the activity log box on the left; on the right the balance labels, the balance
// statement list and the balance chart under it. A click on 标签39 refreshes the title's balance, a click on
// 标签38 the statement; both run as jobs of the page's runner. The list's context menu exports it as CSV.
#include <QWidget>

#include "codes/codes_services.h"
#include "shell/page_jobs.h"

class QLabel;
class QPlainTextEdit;
class QTreeView;

namespace qmesh::codes {

class BalanceChart;
class StatementModel;

class LogBalancePage : public QWidget {
    Q_OBJECT
public:
    explicit LogBalancePage(QWidget* parent = nullptr);

    /// Makes the labels clickable and the list's context menu work; call once the main window exists.
    void Attach(CodesServices services);

    QPlainTextEdit* LogBox() const { return m_logBox; }                   // 日志输出编辑框
    QLabel* RefreshStatementLabel() const { return m_refreshStatement; }  // 标签38
    QTreeView* StatementList() const { return m_statementList; }          // 超级列表框_余额明细
    StatementModel* Statement() const { return m_model; }
    BalanceChart* Chart() const { return m_chart; }

    /// RefreshTitleBalance: the title's balance, off the GUI thread; a click while a refresh runs is answered by
    /// that refresh.
    void RefreshTitleBalance();
    /// RefreshStatement: the statement into the list and the chart, off the GUI thread. A click while a refresh
    /// runs asks for one more refresh after it (any number of such clicks: one), so the list ends up with the
    /// rows of one statement at least as new as the last click.
    void RefreshStatement();
    /// Writes the list's rows as CSV to `path`; false when the file cannot be written.
    bool ExportStatementCsv(const QString& path) const;
    /// The list menu's 导出CSV…: asks for the file, writes it and says where it went (or that it could not).
    void ExportStatement();

    /// True while a refresh of this page works or waits to run.
    bool Busy() const { return m_jobs.Busy() || m_statementAgain; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum Lane { kLaneTitle, kLaneStatement };

    void ShowListMenu(const QPoint& position);
    /// Widens the 时间 column to its longest text (cut times read as another day).
    void FitTimeColumn();
    QWidget* MessageOwner() { return m_services.window ? m_services.window : window(); }

    QPlainTextEdit* m_logBox = nullptr;
    QLabel* m_refreshBalance = nullptr;
    QLabel* m_refreshStatement = nullptr;
    QTreeView* m_statementList = nullptr;
    StatementModel* m_model = nullptr;
    BalanceChart* m_chart = nullptr;
    CodesServices m_services;
    bool m_statementAgain = false;  // a refresh was asked for while one ran
    // Last: its destructor stops and joins the jobs while everything they use still exists.
    shell::PageJobs m_jobs;
};

}  // namespace qmesh::codes
