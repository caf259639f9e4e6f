/*
 * Compares the width the delegate asks for with the width the cell has; the overload taking a view
 * rebuilds the style option from the view's current state, so both callers share one test.
 */
#include "codes/cut_text_tips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

namespace qmesh::codes {

bool CutTextTips::TextIsCut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.data(Qt::DisplayRole).toString().isEmpty()) return false;
    // Equal widths count as fitting: a hint of 80 pixels in a cell of 80 gives no tip, in one of
    // 79 it does.
    return sizeHint(option, index).width() > option.rect.width();
}

bool CutTextTips::TextIsCut(const QAbstractItemView* view, const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.rect = view->visualRect(index);
    return TextIsCut(option, index);
}

bool CutTextTips::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (TextIsCut(option, index)) {
        // The rect keeps the tip up while the mouse stays on the cell (visualRect is in viewport coordinates).
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                           view->visualRect(index));
    } else {
        // Takes down a tip still showing from a cut cell the mouse has just left.
        QToolTip::hideText();
    }
    return true;
}

}  // namespace qmesh::codes
