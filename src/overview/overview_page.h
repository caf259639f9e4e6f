#pragma once
// The 总览 page: server range, the line queries (with the lines about to expire and their chart), the search
// conditions, the overview list with its header sort, and the bulk operations and line verification of the list's
// context menu. The queries, the line count, the bulk operations and the verification run as jobs of the page
// (shell::PageJobs): the page reads its controls before a job starts, the job posts every update back, and the
// window takes input meanwhile. The rows shown live in the page's OverviewState: a query or a header sort builds
// a new table off the GUI thread and the page swaps it in. While a query, a sort, a bulk operation or a
// verification runs, the controls that would start another of them or copy the list are disabled.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalogue.h"
#include "link/server_link.h"
#include "overview/bulk_operations.h"
#include "overview/expiry_chart.h"
#include "overview/line_query.h"
#include "overview/overview_state.h"
#include "shell/page_jobs.h"
#include "verify/verify_line.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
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
    std::function<bool()> charged;  // whether added hours cost the operator (not an administrator's); any thread
    QWidget* window = nullptr;                                 // the main window: owner of the page's messages
    QLabel* status = nullptr;                                  // 透明标签_状态
    QTabWidget* tabs = nullptr;                                // 高级选择夹1 (全选列表 works on its first tab)
    std::string copyTemplate;                                  // 按模板复制's template ([lines] copy_template)
    verify::VerifySettings verifySettings;                     // [verify], as the 线路添加 page gets them
};

/// The status text of a line count asked for while a query runs: the count follows the query.
inline constexpr std::string_view kCountAfterQueryStatus = "正在查询线路，查询结束后再统计线路数量...";
/// The message of a bulk operation asked for while one runs (title " ").
inline constexpr std::string_view kBulkBusyMessage = "上一个线路操作还在进行中，请等待结束或点击停止";
/// The message of a bulk operation asked for while a query rewrites the list (title " ").
inline constexpr std::string_view kBulkDuringQueryMessage = "正在查询线路，请在查询完毕后再操作";
/// The message of 到期分布 before a "即将到期" query has counted the lines (title " ").
inline constexpr std::string_view kNoExpiryChartMessage = "到期分布来自“即将到期”查询，请先点击“即将到期”";
/// At most this many lines are verified at once.
inline constexpr int kConcurrentVerifications = 16;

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
    /// What the list shows: the table, the verification results.
    const OverviewState& State() const { return m_state; }
    QPushButton* BulkStopButton() const { return m_bulkStop; }  // 停止线路操作: stops a bulk operation
    QMenu* ContextMenu() const { return m_menu; }                // 菜单
    ExpiryChartWindow* ExpiryChart() const { return m_expiryChart; }  // 到期分布's window; null until first shown

    /// The line query of the kind's button: the checks, then the query as a job (one query at a time). The
    /// "即将到期" query also counts the range's lines per day for 到期分布.
    void StartLineQuery(LineQueryKind kind);
    /// 到期分布: the chart of the last "即将到期" query in a window of its own.
    void ShowExpiryChart();
    /// Counts the lines of the server chosen in 搜索_服务器 as a job (its button disabled meanwhile). Asked for
    /// while a query runs, it runs once the query has ended.
    void CountServerLines();
    /// A left press on the list's header: `x` is the press's position in the header's viewport. True when the
    /// press belongs to the sort (armed by 启用表头排序); otherwise the header handles it (resizing a column).
    bool OnOverviewHeaderPress(int x);
    /// The context menu's operations on the selected rows: the questions here, the requests as a stoppable job
    /// (停止线路操作 stops it between two lines).
    void RunBulkOperation(BulkOperation operation);
    void CopySelectedLines();
    /// 按模板复制: the selected lines through the copy template, one text line each.
    void CopySelectedLinesByTemplate();
    /// 全选列表: selects every row while the 总览 tab is shown.
    void SelectAllRows();
    /// 验证选中线路: verifies the selected lines through their own proxies as a stoppable job of the bulk lane
    /// (停止线路操作 stops it; the lines started finish), each result in column 验证结果.
    void VerifySelectedLines();
    /// 复制失效线路: the shown lines found dead, as 复制线路文本 writes them.
    void CopyDeadLines();

    /// True while a query, a header sort, a line count, a bulk operation or a verification runs.
    bool Busy() const { return m_jobs.Busy(); }
    /// True while a run on the list goes (a query, a header sort, a bulk operation or a verification): the
    /// controls that would start another or copy the list are disabled meanwhile.
    bool ListRunGoing() const { return m_jobs.Busy(kLaneQuery) || m_jobs.Busy(kLaneBulk); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Jobs of one lane run one at a time. The query lane also takes the header sort.
    enum Lane { kLaneQuery = 0, kLaneCount = 1, kLaneBulk = 2 };

    /// The range of a line count, read when it was asked for.
    struct CountRange {
        bool allServers = false;
        std::string identifier;
    };

    void ShowContextMenu(const QPoint& position);
    /// The rows selected in the list, with the table they belong to.
    OverviewSelection Selection() const;
    void SetStatus(const std::string& text);
    void ShowMessage(std::string_view text, std::string_view title);
    /// The caption of the query button of `kind` while its query runs (`running`) and after it.
    void ShowQueryRunning(LineQueryKind kind, bool running);
    /// Enables the controls that start a run on the list or copy it when none runs, and disables them while one
    /// does; 停止线路操作 while a bulk run goes and is not stopping.
    void ShowListRuns();
    /// Shows a table of a query or sort: the view starts again at the top.
    void ShowTable(OverviewTablePtr table);
    void StartCount(const CountRange& range);
    void FinishBulkOperation(BulkOperation operation, const BulkCounts& counts);

    QComboBox* m_serverCombo = nullptr;
    QComboBox* m_searchServer = nullptr;
    QComboBox* m_searchProject = nullptr;
    QPushButton* m_refreshServers = nullptr;
    // By LineQueryKind: 查询选择服务器线路列表, 查询过期用户, 搜索线路, 即将到期.
    QPushButton* m_queryButtons[4] = {};
    QLineEdit* m_expiredDays = nullptr;
    QLineEdit* m_expiringDays = nullptr;
    QPushButton* m_sync = nullptr;
    QLineEdit* m_searchUser = nullptr;
    QLineEdit* m_searchPassword = nullptr;
    QLineEdit* m_searchRemark = nullptr;
    QLineEdit* m_searchPickupCode = nullptr;
    QComboBox* m_searchLineType = nullptr;
    QCheckBox* m_searchFuzzy = nullptr;
    QPushButton* m_countButton = nullptr;
    QLabel* m_creatorLabel = nullptr;
    QLineEdit* m_creatorEdit = nullptr;
    QGroupBox* m_listGroup = nullptr;
    QTableView* m_lineList = nullptr;
    OverviewState m_state;  // rendered by m_model; the model goes first (see the destructor)
    OverviewModel* m_model = nullptr;
    QCheckBox* m_sortArmed = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_bulkStop = nullptr;
    QPushButton* m_chartButton = nullptr;
    ExpiryChartWindow* m_expiryChart = nullptr;
    std::optional<ExpiryChartData> m_lastExpiry;  // of the last "即将到期" query
    QMenu* m_menu = nullptr;
    std::vector<QAction*> m_runActions;  // the menu items that start a run of the bulk lane or copy the list
    bool m_bulkStopAsked = false;
    OverviewServices m_services;
    std::optional<CountRange> m_countAfterQuery;
    bool m_queryGoing = false;  // a line query (not a header sort) runs in the query lane
    std::unique_ptr<verify::VerifyRunner> m_verifier;  // outlives the jobs that feed it

    // Last: its jobs are stopped and joined before anything else of the page goes.
    shell::PageJobs m_jobs;
};

}  // namespace qmesh::overview
