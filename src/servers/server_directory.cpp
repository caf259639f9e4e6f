/*
 * Keeps the records of the latest server listing and feeds them to combo boxes, check lists and a
 * node search. Refresh starts a request or, while one is running, notes that another is needed;
 * StartRefresh replaces the records, emits changed and then runs the waiting callbacks. Entries
 * turns the records into text, and the free functions fill widgets from it. A search result keeps
 * its combo position, which ChooseSearchResult checks before use.
 */
#include "servers/server_directory.h"

#include <QComboBox>
#include <QListWidget>
#include <utility>

#include "commands/servers.h"
#include "servers/search_rules.h"
#include "shell/controls.h"
#include "shell/dialogs.h"

namespace qmesh::servers {

using shell::Q;

ServerDirectory::ServerDirectory(link::RequestSender& link, QObject* parent) : QObject(parent), m_link(link) {}

void ServerDirectory::Refresh(std::function<void()> then) {
    if (m_busy) {
        m_again = true;
        if (then) m_thenNext.push_back(std::move(then));
        return;
    }
    if (then) m_thenNow.push_back(std::move(then));
    StartRefresh();
}

void ServerDirectory::StartRefresh() {
    m_busy = true;
    emit busyChanged(true);
    m_jobs.Call([link = &m_link] { return commands::FetchServerRecords(*link, false); },
                [this](auto answer) {
                    // A failed request stores an empty vector and still emits changed, so lists
                    // that follow the signal become empty instead of keeping old servers.
                    m_records = answer.Ok() ? std::move(answer.value.records) : std::vector<formats::ServerRecord>{};
                    emit changed();
                },
                {.onFinished = [this] {
                    m_busy = false;
                    emit busyChanged(false);
                    for (auto& then : std::exchange(m_thenNow, {})) then();
                    // Three calls to Refresh during one request lead to a single further request.
                    // Their callbacks wait in m_thenNext until here, so they run after the newer
                    // answer.
                    if (std::exchange(m_again, false)) {
                        m_thenNow = std::exchange(m_thenNext, {});
                        StartRefresh();
                    }
                }});
}

std::vector<std::string> ServerDirectory::Entries() const {
    std::vector<std::string> entries;
    entries.reserve(m_records.size());
    for (const auto& record : m_records) entries.push_back(formats::ServerEntry(record));
    return entries;
}

void FillServerCombo(QComboBox* combo, const ServerDirectory& directory) {
    combo->clear();
    combo->addItem(Q(kAllServers));
    for (const std::string& entry : directory.Entries()) combo->addItem(Q(entry));
    combo->setCurrentIndex(0);
}

void FillServerCheckList(QListWidget* list, const ServerDirectory& directory) {
    list->clear();
    for (const std::string& entry : directory.Entries()) {
        auto* item = new QListWidgetItem(Q(entry), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void SearchNode(const ServerDirectory& directory, const std::string& text, QComboBox* results, QWidget* owner) {
    if (text.empty()) {
        shell::Dialogs::Current().ShowMessage(owner, "搜索内容为空！", "", shell::DialogIcon::None);
        return;
    }
    results->clear();
    std::vector<std::string> items{kAllServers};  // the items of a filled server combo, in order
    for (std::string& entry : directory.Entries()) items.push_back(std::move(entry));
    for (const NodeMatch& match : FindNodes(items, text)) results->addItem(Q(match.text), match.index);
    if (results->count() > 0) {
        results->showPopup();
    } else {
        shell::Dialogs::Current().ShowMessage(owner, "没有搜索到", "", shell::DialogIcon::None);
    }
}

void ChooseSearchResult(QComboBox* results, int resultIndex, QComboBox* servers) {
    const QString text = results->itemText(resultIndex);
    int index = results->itemData(resultIndex).toInt();
    // If a result was stored with index 3 and a refill moved its entry to 2, the text at 3 no
    // longer matches and findText gives 2. An entry that is gone gives -1, and the choice stays as
    // it was.
    if (index < 0 || index >= servers->count() || servers->itemText(index) != text) index = servers->findText(text);
    if (index >= 0) servers->setCurrentIndex(index);
}

}  // namespace qmesh::servers
