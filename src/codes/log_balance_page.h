#pragma once
// The 日志输出/余额明细 page: the activity log box on the left, the balance labels and the balance statement on
// the right. For now the page holds its controls; the statement attaches to them by name.
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace qmesh::codes {

class LogBalancePage : public QWidget {
    Q_OBJECT
public:
    explicit LogBalancePage(QWidget* parent = nullptr);

    QPlainTextEdit* LogBox() const { return m_logBox; }                   // 日志输出编辑框
    QLabel* RefreshBalanceLabel() const { return m_refreshBalance; }      // 标签39
    QLabel* RefreshStatementLabel() const { return m_refreshStatement; }  // 标签38

private:
    QPlainTextEdit* m_logBox = nullptr;
    QLabel* m_refreshBalance = nullptr;
    QLabel* m_refreshStatement = nullptr;
};

}  // namespace qmesh::codes
