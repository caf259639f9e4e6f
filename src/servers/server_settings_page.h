#pragma once
// The 线路服务器设置 page: the server check list, the configuration and filter tabs, the sync button and the
// project group. For now the page holds its controls; the configuration editor attaches to them by name, the
// projects (projects.h) through the accessors.
#include <QWidget>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace qmesh::servers {

class ServerDirectory;


class ServerSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ServerSettingsPage(QWidget* parent = nullptr);
    /// Fills 选择列表框_线路服务器设置 from the directory whenever it changes.
    void AttachDirectory(ServerDirectory& directory);

    QListWidget* ServerCheckList() const { return m_servers; }              // 选择列表框_线路服务器设置
    QPlainTextEdit* ProjectListEdit() const { return m_projects; }          // 添加项目_项目名
    QPushButton* SaveProjectsButton() const { return m_saveProjects; }      // 添加项目 ("保存项目")
    QPushButton* ReloadProjectsButton() const { return m_reloadProjects; }  // 重新获取

private:
    QListWidget* m_servers = nullptr;
    QPlainTextEdit* m_projects = nullptr;
    QPushButton* m_saveProjects = nullptr;
    QPushButton* m_reloadProjects = nullptr;
};

}  // namespace qmesh::servers
