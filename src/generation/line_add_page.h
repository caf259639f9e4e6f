#pragma once
// The 线路添加 page: the range and the candidate IP tree, the generation settings, the preview list with the cost
// line under it, and the buttons of preview, submission and pickup-code issue. Every request goes off the GUI
// thread through the page's job runner (shell::PageJobs): the tree query as a single call, the preview and the
// submissions as jobs that get their inputs read on the GUI thread and post every update back. A submission's
// checks and its run can be stopped by its button; the window takes input meanwhile.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/servers.h"
#include "generation/candidate_tree.h"
#include "generation/preview.h"
#include "generation/submission.h"
#include "link/server_link.h"
#include "protocol/catalogue.h"
#include "shell/page_jobs.h"
#include "verify/verify_line.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qmesh::servers {
class ServerDirectory;
}

namespace qmesh::generation {

class StockPanel;

/// What the page needs from the main window.
struct LineAddServices {
    link::RequestSender* link = nullptr;
    std::function<bool(protocol::Command command)> allows;  // the permission test of the login
    std::function<void()> refreshTitle;                        // rebuilds the title with a fresh balance; any thread
    std::function<bool()> charged;  // whether new lines cost the operator anything (not an administrator's)
    QWidget* window = nullptr;  // the main window; not needed any more (a submission no longer disables it)
    verify::VerifySettings verifySettings;
};

class LineAddPage : public QWidget {
    Q_OBJECT
public:
    /// `defaultLinePassword`: the installation's default password of new lines (initial text of 线路生成_密码).
    explicit LineAddPage(const std::string& defaultLinePassword, QWidget* parent = nullptr);
    ~LineAddPage() override;

    QComboBox* ServerList() const { return m_serverList; }                // 线路添加_服务器列表
    QComboBox* ProjectChoice() const { return m_projectChoice; }          // 项目选择_选择框
    QLineEdit* ProjectSearchText() const { return m_projectSearchText; }  // 搜索项目_值
    QCheckBox* ProjectFuzzy() const { return m_projectFuzzy; }            // 模糊搜索
    QPushButton* ProjectSearchButton() const { return m_projectSearch; }  // 搜索项目
    QGroupBox* LimitsGroup() const { return m_limitsGroup; }              // 分组框_线路生成_带宽限制
    QLineEdit* PickupCode() const { return m_pickupCode; }                // 生成提货码_提货码
    QTreeWidget* PreviewList() const { return m_preview; }                // 超级列表框_生成
    QLabel* ProgressLine() const { return m_progress; }                   // 线路生成_进度
    QPushButton* StockButton() const { return m_stockButton; }            // 库存
    /// The 库存 window; null until 库存 was first pressed.
    StockPanel* Stock() const { return m_stock; }

    /// Connects the buttons; call once the main window exists.
    void Attach(LineAddServices services);
    /// Gives the three limit fields the enabled state of their check box.
    void SyncLimitFields();
    /// ClearCandidateTree: empties the candidate IP tree; a tree query on its way is dropped.
    void ClearCandidateTree();
    /// Fills 线路添加_服务器列表 from the directory whenever it changes (emptying the candidate tree), and runs the
    /// node search over it.
    void AttachDirectory(servers::ServerDirectory& directory);

    /// The operations behind the buttons.
    void QueryCandidateTree();
    void CheckAllCandidates(bool checked);
    CheckedCandidates CheckedCandidateIps() const;
    void StartPreview();
    void SubmitLinesClicked();
    void IssuePickupCodeClicked();
    void RandomPickupCode();
    /// Opens the 库存 window (created on first use) with the page's project and refreshes it.
    void OpenStock();

    /// The folder of the result files instead of the platform's desktop folder (empty: the desktop again).
    void SetDesktopFolder(std::string folder) { m_desktopFolder = std::move(folder); }

    /// True while a tree query, a preview or a submission (or its checks) runs.
    bool Busy() const;

private:
    // The lanes of the page's jobs; each has its starting button.
    static constexpr int kPreviewLane = 0;
    static constexpr int kLinesLane = 1;
    static constexpr int kPickupLane = 2;
    static constexpr int kTreeLane = 3;

    struct PreviewOutcome;
    struct SubmissionResult;
    struct SubmissionChecks;

    void OnCandidateChanged(QTreeWidgetItem* item);
    void FinishPreview(PreviewOutcome& outcome, int days);
    /// The cost line: the last preview's cost and `balance` (< 0: unknown), before or after (`charged`) the rows
    /// were submitted.
    void ShowCost(double balance, bool charged);
    bool ConfirmShortPreview();
    /// The limit fields, when applied, before anything is sent: false after naming the first field refused.
    bool LimitsAcceptable();
    /// The requests before a submission (the code's checks, the server records) as a stoppable job of the mode's
    /// lane; then the name box and the submission.
    void CheckBeforeSubmission(SubmitMode mode);
    void FinishChecks(SubmitMode mode, SubmissionChecks& checks);
    void StartSubmission(SubmitMode mode, const commands::ServerArray& servers);
    void FinishSubmission(SubmitMode mode, SubmissionResult& result, const std::string& name,
                          const std::string& filePath, const std::string& code);
    void SetRowText(int generation, size_t row, int column, const std::string& text);
    /// The preview and both submission buttons: none starts while another of them runs.
    void ShowRunState();
    /// Queues `update` for the GUI thread (dropped when the page is gone); for verifications, which outlive jobs.
    void Post(std::function<void()> update);
    std::string DesktopFolder() const;

    QComboBox* m_serverList = nullptr;
    QComboBox* m_nodeResults = nullptr;
    QLineEdit* m_nodeSearchText = nullptr;
    QPushButton* m_nodeSearch = nullptr;
    QComboBox* m_projectChoice = nullptr;
    QPushButton* m_stockButton = nullptr;
    StockPanel* m_stock = nullptr;  // a window of its own, owned by the page
    QLineEdit* m_projectSearchText = nullptr;
    QCheckBox* m_projectFuzzy = nullptr;
    QPushButton* m_projectSearch = nullptr;
    QGroupBox* m_limitsGroup = nullptr;
    QCheckBox* m_useLimits = nullptr;
    struct LimitField {
        const char* caption;  // as the page shows it
        const char* name;     // as its refusal names it
        QLineEdit* edit = nullptr;
    };
    LimitField m_limitFields[3] = {
        {"连接数限制(-1为不限制)：", "连接数限制"}, {"上传带宽(K/s)：", "上传带宽"}, {"下载带宽(K/s)：", "下载带宽"}};
    QLineEdit* m_pickupCode = nullptr;
    QLineEdit* m_codeDays = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_queryTree = nullptr;
    QPushButton* m_checkAll = nullptr;
    QPushButton* m_uncheckAll = nullptr;
    QPushButton* m_clearTree = nullptr;
    QPushButton* m_randomCode = nullptr;
    QLineEdit* m_count = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_validity = nullptr;
    QCheckBox* m_randomSuffix = nullptr;
    QComboBox* m_lineType = nullptr;
    QLineEdit* m_remark = nullptr;
    QCheckBox* m_segments[3] = {};
    QCheckBox* m_verifyAfter = nullptr;
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_submitButton = nullptr;
    QPushButton* m_issueButton = nullptr;
    QTreeWidget* m_preview = nullptr;
    QLabel* m_costLine = nullptr;
    QLabel* m_progress = nullptr;

    LineAddServices m_services;
    // GUI thread only, from here on.
    bool m_generated = false;  // the generation gate: set after a submission, cleared by a preview
    int m_treeGeneration = 0;  // counts clears of the tree: a query's answer older than the last clear is dropped
    int m_listGeneration = 0;  // counts previews: late verification texts of an older list are dropped
    std::vector<PreviewRow> m_rows;  // the rows of 超级列表框_生成, as the preview proposed them
    PreviewCost m_cost;              // what they cost, for the cost line
    std::string m_desktopFolder;
    std::unique_ptr<verify::VerifyRunner> m_verifier;  // outlives the jobs that feed it
    // Last: it stops and joins the jobs before the members they use go.
    shell::PageJobs m_jobs;
};

}  // namespace qmesh::generation
