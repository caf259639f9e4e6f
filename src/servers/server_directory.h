#pragma once
// The server directory: the server records of the last listing, refreshed on demand. The pages observe it and
// fill their own server lists from it.
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "formats/server_listing.h"
#include "link/server_link.h"
#include "shell/page_jobs.h"

class QComboBox;
class QListWidget;

namespace qmesh::servers {

inline constexpr const char* kAllServers = "所有服务器";

class ServerDirectory : public QObject {
    Q_OBJECT
public:
    explicit ServerDirectory(link::RequestSender& link, QObject* parent = nullptr);

    /// Fetches the server listing (the plain refresh) off the GUI thread and takes its records, in listing
    /// order; a failed request leaves no records, without a message. Emits busyChanged around the request and
    /// changed after it, then calls `then`. GUI thread. Asked for while a refresh is on its way, it runs once more
    /// after that one (asks meanwhile are one).
    void Refresh(std::function<void()> then = {});

    /// The server entries (manageAddress "&" node name) of the records, in listing order.
    std::vector<std::string> Entries() const;
    bool Busy() const { return m_busy; }

signals:
    void busyChanged(bool busy);
    /// The records were replaced.
    void changed();

private:
    void StartRefresh();

    link::RequestSender& m_link;
    std::vector<formats::ServerRecord> m_records;
    bool m_busy = false;                            // a refresh waits for its answer
    bool m_again = false;                           // a refresh was asked for meanwhile
    std::vector<std::function<void()>> m_thenNow;   // after the refresh on its way
    std::vector<std::function<void()>> m_thenNext;  // after the one asked for meanwhile
    shell::PageJobs m_jobs;                         // last: its job ends before the rest goes
};

/// Fills a server combo box: "所有服务器" first, then one entry per record; the first item chosen.
void FillServerCombo(QComboBox* combo, const ServerDirectory& directory);
/// Fills a check list with one unchecked item per record.
void FillServerCheckList(QListWidget* list, const ServerDirectory& directory);

/// SearchNode over the directory: the items of a server combo ("所有服务器", then the entries) that contain `text`
/// go into `results` (each with its combo index as item data), whose drop-down opens; "搜索内容为空！" for an empty
/// text and "没有搜索到" without a hit, on `owner`.
void SearchNode(const ServerDirectory& directory, const std::string& text, QComboBox* results, QWidget* owner);

/// Chooses in `servers` the item that the search result `resultIndex` of `results` names (by index, else by text,
/// as the list may have been refilled since the search).
void ChooseSearchResult(QComboBox* results, int resultIndex, QComboBox* servers);

}  // namespace qmesh::servers
