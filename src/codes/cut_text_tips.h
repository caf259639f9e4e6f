#pragma once
// Tooltips for cut cells: a cell too narrow for its text shows the whole text as its tooltip; a cell whose text
// fits shows none.
#include <QStyledItemDelegate>

namespace qmesh::codes {

class CutTextTips : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    /// True when the text of `index` does not fit its cell as `view` shows it now.
    bool TextIsCut(const QAbstractItemView* view, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    bool TextIsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

}  // namespace qmesh::codes
