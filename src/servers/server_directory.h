#pragma once
// The server directory: the four server lists of the main window, refilled from a fresh server listing, and the
// node search of the 线路添加 page.
#include <QObject>
#include <functional>

#include "link/server_link.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qmesh::servers {

/// The controls the directory fills and searches; the pages own them.
struct ServerDirectoryControls {
    QComboBox* overviewServers = nullptr;     // 服务器列表_组合框
    QComboBox* lineAddServers = nullptr;      // 线路添加_服务器列表
    QComboBox* searchServers = nullptr;       // 搜索_服务器
    QListWidget* settingsServers = nullptr;   // 选择列表框_线路服务器设置 (check list)
    QLineEdit* nodeSearchText = nullptr;      // 线路添加_搜索节点_内容
    QComboBox* nodeSearchResults = nullptr;   // 线路添加_服务器列表_组合框_被搜索
    QPushButton* nodeSearchButton = nullptr;  // 搜索节点
    QPushButton* refreshButton = nullptr;     // 更新服务器列表
};

inline constexpr const char* kAllServers = "所有服务器";

class ServerDirectory : public QObject {
    Q_OBJECT
public:
    /// `clearCandidateTree` empties the candidate IP tree after each refresh. Connects the two buttons and the
    /// choice of a search result (which selects that server in 线路添加_服务器列表).
    ServerDirectory(link::RequestSender& link, ServerDirectoryControls controls,
                    std::function<void()> clearCandidateTree, QObject* parent = nullptr);

    /// RefreshServerDirectory: "所有服务器" first in the three combo boxes, then one server entry per record of the
    /// listing, in listing order; the check list gets the entries alone. A failed request leaves the combo boxes
    /// with "所有服务器" only and the check list empty, without a message. Runs on the GUI thread; a refresh asked
    /// for while one waits for its answer runs once that one is done.
    void Refresh();

    /// SearchNode: lists the items of 线路添加_服务器列表 that contain the search text in the result combo box
    /// (each with its index as item data) and opens its drop-down.
    void SearchNode();

private:
    void RefreshOnce();
    void ChooseSearchResult(int resultIndex);

    link::RequestSender& m_link;
    ServerDirectoryControls m_controls;
    std::function<void()> m_clearCandidateTree;
    bool m_refreshing = false;  // a refresh waits for its answer (the GUI thread keeps serving events)
    bool m_again = false;       // another refresh was asked for meanwhile
};

}  // namespace qmesh::servers
