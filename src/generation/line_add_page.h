#pragma once
// The 线路添加 page: the range and the candidate IP tree, the generation settings, the preview list and the
// buttons of preview, submission and pickup-code issue. For now the page holds its controls; the features
// attach to them by name.
#include <QWidget>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace qmesh::servers {
class ServerDirectory;
}

namespace qmesh::generation {

class LineAddPage : public QWidget {
    Q_OBJECT
public:
    /// `defaultLinePassword`: the installation's default password of new lines (initial text of 线路生成_密码).
    explicit LineAddPage(const std::string& defaultLinePassword, QWidget* parent = nullptr);

    QComboBox* ServerList() const { return m_serverList; }          // 线路添加_服务器列表
    QComboBox* NodeSearchResults() const { return m_nodeResults; }  // 线路添加_服务器列表_组合框_被搜索
    QLineEdit* NodeSearchText() const { return m_nodeSearchText; }  // 线路添加_搜索节点_内容
    QPushButton* NodeSearchButton() const { return m_nodeSearch; }  // 搜索节点
    QComboBox* ProjectChoice() const { return m_projectChoice; }    // 项目选择_选择框
    QLineEdit* ProjectSearchText() const { return m_projectSearchText; }  // 搜索项目_值
    QCheckBox* ProjectFuzzy() const { return m_projectFuzzy; }            // 模糊搜索
    QPushButton* ProjectSearchButton() const { return m_projectSearch; }  // 搜索项目
    QGroupBox* LimitsGroup() const { return m_limitsGroup; }              // 分组框_线路生成_带宽限制
    QLineEdit* PickupCode() const { return m_pickupCode; }                // 生成提货码_提货码
    QTreeWidget* CandidateTree() const { return m_tree; }                 // 树型框1

    /// Gives the three limit fields the enabled state of their check box.
    void SyncLimitFields();
    /// Empties the candidate IP tree.
    void ClearCandidateTree();
    /// Fills 线路添加_服务器列表 from the directory whenever it changes (emptying the candidate tree), and runs the
    /// node search over it.
    void AttachDirectory(servers::ServerDirectory& directory);

private:
    QComboBox* m_serverList = nullptr;
    QComboBox* m_nodeResults = nullptr;
    QLineEdit* m_nodeSearchText = nullptr;
    QPushButton* m_nodeSearch = nullptr;
    QComboBox* m_projectChoice = nullptr;
    QLineEdit* m_projectSearchText = nullptr;
    QCheckBox* m_projectFuzzy = nullptr;
    QPushButton* m_projectSearch = nullptr;
    QGroupBox* m_limitsGroup = nullptr;
    QCheckBox* m_useLimits = nullptr;
    QLineEdit* m_limitFields[3] = {};
    QLineEdit* m_pickupCode = nullptr;
    QTreeWidget* m_tree = nullptr;
};

}  // namespace qmesh::generation
