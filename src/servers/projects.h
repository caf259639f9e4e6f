#pragma once
// The project list in the main window: the list text in the 项目管理 group, the project choice of the 线路添加
// page and the project condition of the overview search; reload, save and the project search.
#include <QObject>
#include <functional>

#include "link/server_link.h"
#include "servers/loaded_text.h"
#include "shell/page_jobs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qmesh::servers {

/// The controls the projects fill and read; the pages own them.
struct ProjectControls {
    QPlainTextEdit* listEdit = nullptr;   // 添加项目_项目名
    QComboBox* projectChoice = nullptr;   // 项目选择_选择框
    QComboBox* searchProject = nullptr;   // 搜索_项目 (empty first item)
    QLineEdit* searchText = nullptr;      // 搜索项目_值
    QCheckBox* fuzzy = nullptr;           // 模糊搜索
    QPushButton* saveButton = nullptr;    // 添加项目 ("保存项目")
    QPushButton* reloadButton = nullptr;  // 重新获取
    QPushButton* searchButton = nullptr;  // 搜索项目
    QLabel* readNote = nullptr;           // says when the list could not be read (may be null)
};

class Projects : public QObject {
    Q_OBJECT
public:
    /// Connects the three buttons.
    Projects(link::RequestSender& link, ProjectControls controls, QObject* parent = nullptr);

    /// Fetches the list text off the GUI thread, shows it whole in the list box and its project names in the two
    /// combo boxes (搜索_项目 after an empty item); item 0 selected in both; then calls `then`. A failed request
    /// keeps the last list read (or none), says so beside the box and disables 保存项目 until a read succeeds.
    void Refresh(std::function<void()> then = {});
    /// Checks the edited text (every non-empty line needs "："), uploads the non-empty lines, reports
    /// the outcome and refreshes. A bad line is named by its number and nothing is sent.
    void Save();
    /// True while a read or a save of the list is on its way.
    bool Busy() const { return m_jobs.Busy(); }
    /// The list as last read.
    const LoadedText& State() const { return m_state; }
    /// Selects the first project that matches the search text (fuzzy: either contains the other).
    void Search();

private:
    void ShowList(const std::string& text);
    /// The buttons as the state allows: nothing while a request is on its way, save only after a good read.
    void ShowState();

    link::RequestSender& m_link;
    ProjectControls m_controls;
    LoadedText m_state;
    shell::PageJobs m_jobs;  // last: its jobs end before the rest goes
};

}  // namespace qmesh::servers
