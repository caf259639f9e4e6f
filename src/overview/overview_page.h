#pragma once
// The 总览 page: server range, the line queries, the search conditions, the overview list with its header sort,
// and the bulk operations of the list's context menu. Long operations run on a thread of their own; the page
// reads its controls on the GUI thread before the thread starts and the thread posts every update back.
#include <QWidget>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/catalogue.h"
#include "link/server_link.h"
#include "overview/bulk_operations.h"
#include "overview/line_query.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace qmesh::servers {
class ServerDirectory;
}

namespace qmesh::overview {

class OverviewModel;

/// What the page needs from the main window.
struct OverviewServices {
    link::RequestSender* link = nullptr;
    std::function<bool(protocol::Command command)> allows;  // the permission test of the login
    std::function<void()> refreshTitle;                        // rebuilds the title with a fresh balance
    QWidget* window = nullptr;                                 // disabled while requests run
    QLabel* status = nullptr;                                  // 透明标签_状态
    QTabWidget* tabs = nullptr;                                // 高级选择夹1 (全选列表 works on its first tab)
    std::string copyTemplate;                                  // 按模板复制's template ([lines] copy_template)
};

class OverviewPage : public QWidget {
    Q_OBJECT
public:
    explicit OverviewPage(QWidget* parent = nullptr);
    ~OverviewPage() override;

    /// Connects the buttons, the header and the context menu; call once the main window exists.
    void Attach(OverviewServices services);
    /// Fills 服务器列表_组合框 and 搜索_服务器 from the directory whenever it changes; 更新服务器列表 refreshes it.
    void AttachDirectory(servers::ServerDirectory& directory);

    QComboBox* ServerCombo() const { return m_serverCombo; }           // 服务器列表_组合框
    QComboBox* SearchServerCombo() const { return m_searchServer; }    // 搜索_服务器
    QComboBox* SearchProjectCombo() const { return m_searchProject; }  // 搜索_项目
    QLabel* CreatorLabel() const { return m_creatorLabel; }            // 生成用户标签
    QLineEdit* CreatorEdit() const { return m_creatorEdit; }           // 搜索_生成用户
    QTableView* LineList() const { return m_lineList; }  // 超级列表框_总览, inside 分组框_超级列表
    OverviewModel* Model() const { return m_model; }

    /// The line query of the kind's button: the checks, then the query on a thread of its own.
    void StartLineQuery(LineQueryKind kind);
    /// Counts the lines of the server chosen in 搜索_服务器, on a worker (the button disabled meanwhile).
    void CountServerLines();
    /// A press on the list's header (the header sort): `x` is the press's position in the header's viewport.
    void OnOverviewHeaderPress(int x);
    /// The context menu's operations on the selected rows.
    void RunBulkOperation(BulkOperation operation);
    void CopySelectedLines();
    /// 按模板复制: the selected lines through the copy template, one text line each.
    void CopySelectedLinesByTemplate();
    /// 全选列表: selects every row while the 总览 tab is shown.
    void SelectAllRows();

    /// True while a query or bulk run's thread works.
    bool Busy() const { return m_busy; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowContextMenu(const QPoint& position);
    std::vector<size_t> SelectedRows() const;
    void SetStatus(const std::string& text);
    /// Runs `work` on the page's thread; false when one is still working. The work ends by PostFinish.
    bool StartWorker(std::function<void()> work);
    /// Queues the last update of a run; the page takes new runs from then on.
    void PostFinish(std::function<void()> update);
    /// Queues `update` for the GUI thread (dropped when the page is gone).
    void Post(std::function<void()> update);

    QComboBox* m_serverCombo = nullptr;
    QComboBox* m_searchServer = nullptr;
    QComboBox* m_searchProject = nullptr;
    QPushButton* m_refreshServers = nullptr;
    QLabel* m_creatorLabel = nullptr;
    QLineEdit* m_creatorEdit = nullptr;
    QGroupBox* m_listGroup = nullptr;
    QTableView* m_lineList = nullptr;
    OverviewModel* m_model = nullptr;
    QCheckBox* m_sortArmed = nullptr;
    OverviewServices m_services;

    std::thread m_worker;
    std::atomic<bool> m_busy{false};
};

}  // namespace qmesh::overview
