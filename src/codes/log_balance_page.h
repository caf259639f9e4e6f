#pragma once
// The 日志输出/余额明细 page: the activity log box on the left; on the right the balance labels, the balance
// statement list and the balance chart under it. A click on 标签39 refreshes the title's balance, a click on
// 标签38 the statement; both run on threads of their own. The list's context menu exports it as CSV.
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codes/codes_services.h"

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
    ~LogBalancePage() override;

    /// Makes the labels clickable and the list's context menu work; call once the main window exists.
    void Attach(CodesServices services);

    QPlainTextEdit* LogBox() const { return m_logBox; }                   // 日志输出编辑框
    QLabel* RefreshStatementLabel() const { return m_refreshStatement; }  // 标签38
    QTreeView* StatementList() const { return m_statementList; }          // 超级列表框_余额明细
    StatementModel* Statement() const { return m_model; }
    BalanceChart* Chart() const { return m_chart; }

    /// RefreshTitleBalance: the title's balance, on a thread of its own.
    void RefreshTitleBalance();
    /// RefreshStatement: the statement into the list and the chart, on a thread of its own under the
    /// statement lock (quick clicks run one after the other).
    void RefreshStatement();
    /// Writes the list's rows as CSV to `path`; false when the file cannot be written.
    bool ExportStatementCsv(const QString& path) const;

    /// True while a refresh thread of this page works.
    bool Busy() const { return m_running > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartThread(std::function<void()> work);
    void Post(std::function<void()> update);
    void ShowListMenu(const QPoint& position);

    QPlainTextEdit* m_logBox = nullptr;
    QLabel* m_refreshBalance = nullptr;
    QLabel* m_refreshStatement = nullptr;
    QTreeView* m_statementList = nullptr;
    StatementModel* m_model = nullptr;
    BalanceChart* m_chart = nullptr;
    CodesServices m_services;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> m_workers;
    std::atomic<int> m_running{0};
};

}  // namespace qmesh::codes
