#pragma once
// The project list in the main window: the list text in the 项目管理 group, the project choice of the 线路添加
// page and the project condition of the overview search; reload, save and the project search.
#include <QObject>

#include "link/server_link.h"

class QCheckBox;
class QComboBox;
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
};

class Projects : public QObject {
    Q_OBJECT
public:
    /// Connects the three buttons.
    Projects(link::RequestSender& link, ProjectControls controls, QObject* parent = nullptr);

    /// Fetches the list text, shows it whole in the list box and its project names in the two
    /// combo boxes (搜索_项目 after an empty item); item 0 selected in both. A failed request gives an empty list.
    void Refresh();
    /// Checks the edited text (every non-empty line needs "："), uploads the non-empty lines, reports
    /// the outcome and refreshes. A bad line is named by its number and nothing is sent.
    void Save();
    /// Selects the first project that matches the search text (fuzzy: either contains the other).
    void Search();

private:
    void RefreshOnce();
    void SetButtonsEnabled(bool enabled);

    link::RequestSender& m_link;
    ProjectControls m_controls;
};

}  // namespace qmesh::servers
