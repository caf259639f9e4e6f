#include "servers/server_directory.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "commands/servers.h"
#include "servers/search_rules.h"
#include "servers/server_listing.h"
#include "shell/controls.h"
#include "shell/dialogs.h"

namespace qmesh::servers {

using shell::Q;
using shell::U8;

ServerDirectory::ServerDirectory(link::RequestSender& link, ServerDirectoryControls controls,
                                 std::function<void()> clearCandidateTree, QObject* parent)
    : QObject(parent), m_link(link), m_controls(controls), m_clearCandidateTree(std::move(clearCandidateTree)) {
    if (m_controls.refreshButton) connect(m_controls.refreshButton, &QPushButton::clicked, this, [this] { Refresh(); });
    if (m_controls.nodeSearchButton) {
        connect(m_controls.nodeSearchButton, &QPushButton::clicked, this, [this] { SearchNode(); });
    }
    connect(m_controls.nodeSearchResults, &QComboBox::activated, this,
            [this](int index) { ChooseSearchResult(index); });
}

void ServerDirectory::Refresh() {
    if (m_refreshing) {
        m_again = true;
        return;
    }
    m_refreshing = true;
    if (m_controls.refreshButton) m_controls.refreshButton->setEnabled(false);
    do {
        m_again = false;
        RefreshOnce();
    } while (m_again);
    if (m_controls.refreshButton) m_controls.refreshButton->setEnabled(true);
    m_refreshing = false;
}

void ServerDirectory::RefreshOnce() {
    QComboBox* combos[] = {m_controls.overviewServers, m_controls.lineAddServers, m_controls.searchServers};
    for (QComboBox* combo : combos) {
        combo->clear();
        combo->addItem(Q(kAllServers));
    }
    m_controls.settingsServers->clear();

    const commands::ServerArrayAnswer answer = commands::FetchServerRecords(m_link, false);
    if (answer.ok) {
        for (const ServerRecord& record : answer.records) {
            const QString entry = Q(ServerEntry(record));
            for (QComboBox* combo : combos) combo->addItem(entry);
            auto* item = new QListWidgetItem(entry, m_controls.settingsServers);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    }
    for (QComboBox* combo : combos) combo->setCurrentIndex(0);
    if (m_clearCandidateTree) m_clearCandidateTree();
}

void ServerDirectory::SearchNode() {
    QWidget* owner = m_controls.nodeSearchText->window();
    const std::string text = U8(m_controls.nodeSearchText->text());
    if (text.empty()) {
        shell::Dialogs::Current().ShowMessage(owner, "搜索内容为空！", "", shell::DialogIcon::None);
        return;
    }
    QComboBox* results = m_controls.nodeSearchResults;
    results->clear();
    std::vector<std::string> items;
    for (int i = 0; i < m_controls.lineAddServers->count(); ++i)
        items.push_back(U8(m_controls.lineAddServers->itemText(i)));
    for (const NodeMatch& match : FindNodes(items, text)) results->addItem(Q(match.text), match.index);
    if (results->count() > 0) {
        results->showPopup();
    } else {
        shell::Dialogs::Current().ShowMessage(owner, "没有搜索到", "", shell::DialogIcon::None);
    }
}

void ServerDirectory::ChooseSearchResult(int resultIndex) {
    QComboBox* servers = m_controls.lineAddServers;
    const QString text = m_controls.nodeSearchResults->itemText(resultIndex);
    int index = m_controls.nodeSearchResults->itemData(resultIndex).toInt();
    // The list may have been refilled since the search: then the entry is looked up by its text.
    if (index < 0 || index >= servers->count() || servers->itemText(index) != text) index = servers->findText(text);
    if (index >= 0) servers->setCurrentIndex(index);
}

}  // namespace qmesh::servers
