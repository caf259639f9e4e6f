/*
 * Serves the statement's rows to Qt views without storing any cell text: each request is answered
 * from the shared entries through StatementCellText, and titles and alignment come from
 * kStatementColumns. SetEntries swaps the whole set and resets the views.
 */
#include "codes/statement_model.h"

#include "codes/statement_view.h"
#include "shell/controls.h"

namespace qmesh::codes {
namespace {

// `column` must be below kStatementColumns.size(); the array access is unchecked.
Qt::Alignment AlignmentOf(size_t column) {
    const Qt::Alignment horizontal = kStatementColumns[column].align == CellAlign::Right ? Qt::AlignRight : Qt::AlignLeft;
    return horizontal | Qt::AlignVCenter;
}

}  // namespace

StatementModel::StatementModel(QObject* parent) : QAbstractTableModel(parent) {}

void StatementModel::SetEntries(StatementEntries entries) {
    beginResetModel();
    // The swap sits between the begin and end calls so that views drop their old indexes and never
    // pair them with new rows.
    m_entries = std::move(entries);
    endResetModel();
}

int StatementModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a table have no children.
    if (parent.isValid() || !m_entries) return 0;
    return static_cast<int>(m_entries->size());
}

int StatementModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kStatementColumns.size());
}

QVariant StatementModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_entries || index.row() >= rowCount()) return {};
    const auto row = static_cast<size_t>(index.row());
    const auto column = static_cast<size_t>(index.column());
    if (role == Qt::DisplayRole) return shell::Q(StatementCellText((*m_entries)[row], row, column));
    // fromValue keeps the Qt::Alignment type inside the variant.
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(column));
    return {};
}

QVariant StatementModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(kStatementColumns.size()))
        return {};
    const auto column = static_cast<size_t>(section);
    if (role == Qt::DisplayRole) return shell::Q(kStatementColumns[column].title);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(column));
    return {};
}

}  // namespace qmesh::codes
