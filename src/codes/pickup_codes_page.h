#pragma once
// The 提货码管理 page: the list of pickup codes, the detail box and the code operations. The list and the details
// are single requests off the GUI thread (PageJobs::Call). The two deletions are stoppable jobs of the page's
// runner: the button that started one reads "停止" while it runs, the other deletion and the list's refresh wait,
// the progress shows under the buttons, and the window takes input meanwhile.
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codes/codes_services.h"
#include "shell/page_jobs.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace qmesh::codes {

class PickupCodesPage : public QWidget {
    Q_OBJECT
public:
    explicit PickupCodesPage(QWidget* parent = nullptr);

    /// Connects the buttons and the list; call once the main window exists.
    void Attach(CodesServices services);

    QListWidget* CodeList() const { return m_codes; }                       // 提货码列表
    QPlainTextEdit* DetailBox() const { return m_details; }                 // 提货码编辑框
    QPushButton* RefreshButton() const { return m_refresh; }                // 刷新提货码
    QPushButton* CopyButton() const { return m_copy; }                      // 复制选中提货码
    QPushButton* DeleteSelectedButton() const { return m_deleteSelected; }  // 删除提货码
    QPushButton* DeleteExpiredButton() const { return m_deleteExpired; }    // 删除过期提货码
    QLabel* ProgressLabel() const { return m_progress; }                    // 提货码_删除进度

    void RefreshCodeList();
    void ShowCodeDetails();
    void CopySelectedCode();
    void DeleteSelectedCode();
    void DeleteExpiredCodes();

    /// True while a deletion runs or a request of the page is on its way.
    bool Busy() const { return m_jobs.Busy(); }
    /// The codes of the last list read (what 删除过期提货码 goes through).
    const std::vector<std::string>& ListedCodes() const { return m_listed; }

private:
    enum Lane { kLaneDeleteSelected, kLaneDeleteExpired, kLaneList, kLaneDetails };

    bool Deleting() const { return m_jobs.Busy(kLaneDeleteSelected) || m_jobs.Busy(kLaneDeleteExpired); }
    /// The buttons that would start a conflicting operation wait while the list loads or a deletion runs.
    void ShowRunState();

    /// The text of the selected item; false when none is selected.
    bool SelectedCode(std::string* code) const;
    void Message(std::string_view text, std::string_view title);
    /// Runs `step` on the GUI thread after the steps queued before it: a message box open on screen runs its own
    /// event loop, so without this a deletion's next message would open over it and the run's end come before it.
    void QueueStep(std::function<void()> step);
    void QueueMessage(std::string text, std::string title);
    /// Starts a deletion run: the progress line reads "删除中".
    void BeginDeletion();
    /// After a deletion run (GUI thread).
    void EndDeletion(bool refreshList);

    QListWidget* m_codes = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_deleteSelected = nullptr;
    QPushButton* m_deleteExpired = nullptr;
    QLabel* m_progress = nullptr;
    CodesServices m_services;
    std::vector<std::string> m_listed;  // the codes of the last list read, as the list shows them
    std::string m_detailsCode;          // the code whose details were asked for last
    std::deque<std::function<void()>> m_steps;
    bool m_runningSteps = false;
    // Last: its destructor stops and joins the jobs while everything they use still exists.
    shell::PageJobs m_jobs;
};

}  // namespace qmesh::codes
