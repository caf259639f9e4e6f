#pragma once
// The 总览 page: server range, line queries, the search conditions and the overview list. For now the page holds
// its controls; the queries, the bulk operations and the sort attach to them by name.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace qmesh::overview {

class OverviewPage : public QWidget {
    Q_OBJECT
public:
    explicit OverviewPage(QWidget* parent = nullptr);

    QComboBox* ServerCombo() const { return m_serverCombo; }                // 服务器列表_组合框
    QComboBox* SearchServerCombo() const { return m_searchServer; }         // 搜索_服务器
    QComboBox* SearchProjectCombo() const { return m_searchProject; }       // 搜索_项目
    QPushButton* RefreshServersButton() const { return m_refreshServers; }  // 更新服务器列表
    QLabel* CreatorLabel() const { return m_creatorLabel; }                 // 生成用户标签
    QLineEdit* CreatorEdit() const { return m_creatorEdit; }                // 搜索_生成用户
    QGroupBox* ListGroup() const { return m_listGroup; }                    // 分组框_超级列表
    QTableView* LineList() const { return m_lineList; }  // the overview list inside 分组框_超级列表

private:
    QComboBox* m_serverCombo = nullptr;
    QComboBox* m_searchServer = nullptr;
    QComboBox* m_searchProject = nullptr;
    QPushButton* m_refreshServers = nullptr;
    QLabel* m_creatorLabel = nullptr;
    QLineEdit* m_creatorEdit = nullptr;
    QGroupBox* m_listGroup = nullptr;
    QTableView* m_lineList = nullptr;
};

}  // namespace qmesh::overview
