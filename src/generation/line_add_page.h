#pragma once
// The 线路添加 page: the range and the candidate IP tree, the generation settings, the preview list with the cost
// line under it, and the buttons of preview, submission and pickup-code issue. Requests of the tree query and
// the pickup-code checks run on the GUI thread inside the link's event-loop wait; the preview and the submission
// run on threads of their own, which get their inputs read on the GUI thread and post every update back.
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/catalogue.h"
#include "generation/candidate_tree.h"
#include "generation/preview.h"
#include "generation/submission.h"
#include "link/server_link.h"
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

/// What the page needs from the main window.
struct LineAddServices {
    link::RequestSender* link = nullptr;
    std::function<bool(protocol::Command command)> allows;  // the permission test of the login
    std::function<void()> refreshTitle;                        // rebuilds the title with a fresh balance; any thread
    QWidget* window = nullptr;                                 // disabled while a submission runs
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

    /// Connects the buttons; call once the main window exists.
    void Attach(LineAddServices services);
    /// Gives the three limit fields the enabled state of their check box.
    void SyncLimitFields();
    /// ClearCandidateTree: empties the candidate IP tree from a thread of its own (under the tree lock).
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

    /// The folder of the result files instead of the platform's desktop folder (empty: the desktop again).
    void SetDesktopFolder(std::string folder) { m_desktopFolder = std::move(folder); }

    /// True while a clear of the candidate tree has started but not yet emptied it.
    bool ClearPending() const { return m_pendingClears > 0; }

    /// True while a preview or a submission runs.
    bool Busy() const { return m_previewing || m_submitting; }

private:
    void OnCandidateChanged(QTreeWidgetItem* item);
    void FinishPreview(PreviewRun run, double balance, int days);
    bool ConfirmShortPreview();
    void StartSubmission(SubmitMode mode);
    void FinishSubmission(SubmitMode mode, SubmitReport report, std::string name, std::string fileError,
                          std::string filePath, CodeRegistration registration, std::string code);
    void SetRowText(int generation, size_t row, int column, const std::string& text);
    /// Queues `update` for the GUI thread (dropped when the page is gone).
    void Post(std::function<void()> update);
    std::string DesktopFolder() const;
    /// Runs `work` on a thread of its own; threads that have ended are joined first.
    void RunOnThread(std::function<void()> work);
    QPushButton* ModeButton(SubmitMode mode) const;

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
    QLineEdit* m_codeDays = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_queryTree = nullptr;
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

    LineAddServices m_services;
    std::mutex m_treeLock;  // serialises every change of the candidate tree's content
    std::atomic<bool> m_generated{false};  // the generation gate: set after a submission, cleared by a preview
    std::atomic<bool> m_previewing{false};
    int m_pendingClears = 0;  // GUI thread only
    std::atomic<bool> m_submitting{false};
    int m_listGeneration = 0;  // counts previews: late verification texts of an older list are dropped
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> m_threads;  // preview, submission and clear threads; joined when the page goes
    std::string m_desktopFolder;
    std::unique_ptr<verify::VerifyRunner> m_verifier;
};

}  // namespace qmesh::generation
