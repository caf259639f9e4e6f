#pragma once
// The keys operators expect on every page with a list: F5 refreshes the list, Ctrl+F goes to the search box,
// Ctrl+C copies the selected rows as text (inside an edit box Ctrl+C keeps copying the edit's text).
#include <functional>
#include <string>
#include <vector>

class QAbstractItemView;
class QTabWidget;
class QWidget;

namespace qmesh::shell {

/// What the keys do on one page; a missing part leaves its key without effect there.
struct PageKeys {
    std::function<void()> refresh;      // F5
    QWidget* searchBox = nullptr;       // Ctrl+F
    QAbstractItemView* list = nullptr;  // Ctrl+C
};

/// Installs the three keys on `window`; each acts on the page that `tabs` shows (`pages` in tab order).
void InstallPageKeys(QWidget* window, QTabWidget* tabs, std::vector<PageKeys> pages);

/// The selected rows of a list as text, in row order: cells separated by "\t", each row ending in "\r\n".
std::string SelectedRowsText(const QAbstractItemView* view);

}  // namespace qmesh::shell
