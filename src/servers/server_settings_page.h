#pragma once
// The 线路服务器设置 page: the server check list, the configuration and filter tabs, the sync button and the
// project group. The configuration editor: load a server's details, save a configuration, delete the checked
// servers, save the blocked-domain list to one or all servers (these run as page jobs; the runs over many servers
// can be stopped), and ask the central server to resynchronise with all line servers. The projects (projects.h) use the
// project group's accessors.
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "link/server_link.h"
#include "servers/loaded_text.h"
#include "shell/page_jobs.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace qmesh::servers {

class ServerDirectory;

/// What the page needs from the main window.
struct ServerSettingsServices {
    link::RequestSender* link = nullptr;
    std::function<bool()> isAdministrator;  // the login's role is 1
    std::function<void(int)> endProgram;    // ends the program at once
    QPushButton* overviewSync = nullptr;    // the 总览 page's 同步服务器线路, which syncs too
};

class ServerSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ServerSettingsPage(QWidget* parent = nullptr);
    ~ServerSettingsPage() override;

    /// Connects the buttons and the check list; call once the main window exists.
    void Attach(ServerSettingsServices services);
    /// Fills 选择列表框_线路服务器设置 from the directory whenever it changes; saves and deletes refresh it.
    void AttachDirectory(ServerDirectory& directory);

    /// LoadServerDetails of the selected item: the filter list when the filter tab is shown, else the fields. The
    /// request goes off the GUI thread; only the answer for the item still selected is shown.
    void LoadServerDetails();
    /// SaveServerConfig: the checks, then the request as a page job.
    void SaveServerConfig();
    void DeleteCheckedServers();
    void SaveFilterToCurrent();
    void SaveFilterToAll();
    void SyncAllServers();

    /// True while a job of the page (a save, a deletion, a filter run, a load, the sync) works.
    bool Busy() const { return m_jobs.Busy(); }
    /// The domain filter as last read, for the server it was read from.
    const LoadedText& FilterState() const { return m_filterState; }

    QListWidget* ServerCheckList() const { return m_servers; }              // 选择列表框_线路服务器设置
    QPlainTextEdit* ProjectListEdit() const { return m_projects; }          // 添加项目_项目名
    QPushButton* SaveProjectsButton() const { return m_saveProjects; }      // 添加项目 ("保存项目")
    QPushButton* ReloadProjectsButton() const { return m_reloadProjects; }  // 重新获取
    QLabel* ProjectReadNote() const { return m_projectsNote; }              // says when the list could not be read

private:
    /// Ends the program unless the login is an administrator's; true when the operation may go on.
    bool QuitUnlessAdministrator();
    /// The text of the check list's selected item; empty when none is selected.
    std::string SelectedItem() const;
    /// The two filter buttons and the filter's note as the filter's state and the runs allow.
    void ShowFilterState();
    void LoadFilter(const std::string& node);
    void LoadFields(const std::string& node);
    void SetSyncButtons(const char* caption, bool enabled);
    void RefreshDirectory();
    /// Runs the filter list's request for every item, a stoppable job reporting "进度：N" on its button.
    void RunFilterToAll(std::vector<std::string> items, std::string text);

    ServerSettingsServices m_services;
    ServerDirectory* m_directory = nullptr;
    bool m_filling = false;  // the check list is being refilled: its selection changes are no operator's choice
    int m_detailsAsked = 0;  // counts detail loads: the answer of an older one is dropped
    int m_filterLoads = 0;   // filter reads on their way: the box is not saveable meanwhile
    LoadedText m_filterState;
    std::string m_filterNode;  // the node whose filter m_filterState holds

    QListWidget* m_servers = nullptr;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_filterTab = nullptr;
    QPlainTextEdit* m_ipList = nullptr;
    QPlainTextEdit* m_filter = nullptr;
    QLabel* m_filterNote = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_filterToCurrent = nullptr;
    QPushButton* m_filterToAll = nullptr;
    QPushButton* m_sync = nullptr;
    QPlainTextEdit* m_projects = nullptr;
    QPushButton* m_saveProjects = nullptr;
    QPushButton* m_reloadProjects = nullptr;
    QLabel* m_projectsNote = nullptr;
    struct ConfigEdits {  // the configuration's edit boxes
        QLineEdit* ip = nullptr;
        QLineEdit* port = nullptr;
        QLineEdit* nodeName = nullptr;
        QLineEdit* price = nullptr;
        QLineEdit* connections = nullptr;
        QLineEdit* up = nullptr;
        QLineEdit* down = nullptr;
        QLineEdit* socks5Port = nullptr;
        QLineEdit* httpPort = nullptr;
    } m_edits;

    shell::PageJobs m_jobs;  // last: its jobs end before the widgets they report to go
};

}  // namespace qmesh::servers
