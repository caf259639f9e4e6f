/*
 * Gives a tabbed window its F5, Ctrl+F and Ctrl+C keys. The shortcuts belong to the window and
 * look up the current tab's entry at each press, so switching tabs needs no rewiring. An entry
 * without the matching handler, search box or list makes the key do nothing.
 */
#include "shell/page_keys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QShortcut>
#include <QTabWidget>
#include <algorithm>
#include <memory>

namespace qmesh::shell {

std::string SelectedRowsText(const QAbstractItemView* view) {
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    const QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    if (!model || !selection) return {};
    std::vector<int> rows;
    // The selection lists cells, not rows: a selected row of three columns appears three times.
    // Sorting brings the repeats together for unique and restores the model's order, so 5, 2, 2, 2
    // becomes 2, 5.
    for (const QModelIndex& index : selection->selectedIndexes()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::string text;
    for (int row : rows) {
        for (int column = 0; column < model->columnCount(); ++column) {
            if (column > 0) text += '\t';
            text += model->index(row, column).data(Qt::DisplayRole).toString().toStdString();
        }
        text += "\r\n";
    }
    return text;
}

void InstallPageKeys(QWidget* window, QTabWidget* tabs, std::vector<PageKeys> pages) {
    // The three handlers outlive this call and share one table through the pointer.
    auto shared = std::make_shared<std::vector<PageKeys>>(std::move(pages));
    auto current = [tabs, shared]() -> const PageKeys* {
        const int index = tabs->currentIndex();
        // Entries are matched to tabs by position, so the vector must follow the tab order. An
        // index of -1 (no tab) or one past the table gives nullptr.
        return index >= 0 && index < static_cast<int>(shared->size()) ? &(*shared)[index] : nullptr;
    };
    auto add = [window](QKeySequence keys, std::function<void()> act) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, std::move(act));
    };
    add(QKeySequence(Qt::Key_F5), [current] {
        if (const PageKeys* page = current(); page && page->refresh) page->refresh();
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_F), [current] {
        const PageKeys* page = current();
        if (!page || !page->searchBox || !page->searchBox->isVisible()) return;
        page->searchBox->setFocus(Qt::ShortcutFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(page->searchBox)) edit->selectAll();
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_C), [current] {
        const PageKeys* page = current();
        if (!page || !page->list) return;
        const std::string text = SelectedRowsText(page->list);
        // An empty selection leaves the clipboard's content alone.
        if (!text.empty()) QApplication::clipboard()->setText(QString::fromStdString(text));
    });
}

}  // namespace qmesh::shell
