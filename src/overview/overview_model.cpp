/*
 * Answers the view's requests for cells and titles from the table in the shared state, keeping
 * only the column titles itself. The verification column is not part of that table, so data() and
 * headerData() deal with it before they index anything by table column; its text is looked up by
 * the row's server and user. A new table goes in through ShowTable as a full model reset, while a
 * changed title or result emits a narrower signal.
 */
#include "overview/overview_model.h"

#include <algorithm>
#include <climits>

namespace qmesh::overview {

OverviewModel::OverviewModel(OverviewState& state, QObject* parent) : QAbstractTableModel(parent), m_state(state) {
    for (int c = 0; c < kOverviewColumnCount; ++c) {
        const std::string_view title = OverviewColumns()[c].title;
        m_titles[c] = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    }
}

int OverviewModel::rowCount(const QModelIndex& parent) const {
    // A cell has no children, so a valid parent gives 0. The cap keeps the cast in range:
    // 3,000,000,000 rows would be reported as 2,147,483,647, not as a negative number.
    return parent.isValid() ? 0 : static_cast<int>(std::min<size_t>(m_state.Table().RowCount(), INT_MAX));
}

int OverviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kOverviewListColumnCount;
}

QVariant OverviewModel::data(const QModelIndex& index, int role) const {
    const OverviewTable& table = m_state.Table();
    // A valid index has no negative row, so the cast cannot wrap; the bound stops an index kept
    // from a longer table.
    if (!index.isValid() || static_cast<size_t>(index.row()) >= table.RowCount()) return {};
    const size_t row = static_cast<size_t>(index.row());
    if (index.column() == kColumnVerifyResult) {
        // With no results at all, the two cell reads and the lookup are skipped for each visible
        // cell.
        if (role != Qt::DisplayRole || Results().Empty()) return {};
        // Both texts are in use during the same Find call, so each Cell call gets its own buffer.
        std::string server, user;
        const VerifyResult* result =
            Results().Find(table.Cell(row, kColumnServer, server), table.Cell(row, kColumnUser, user));
        return result ? QString::fromStdString(result->text) : QString();
    }
    if (role == Qt::DisplayRole) {
        std::string scratch;
        const std::string_view text = table.Cell(row, index.column(), scratch);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    if (role == Qt::TextAlignmentRole) {
        const bool centred = OverviewColumns()[index.column()].alignment == ColumnAlignment::Center;
        return QVariant::fromValue(Qt::Alignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kOverviewListColumnCount) return {};
    // Must come before the uses of section below: m_titles has entries for the table's columns
    // only.
    if (section == kColumnVerifyResult) {
        if (role == Qt::DisplayRole) return QString::fromUtf8(kVerifyResultTitle.data(), kVerifyResultTitle.size());
        return {};
    }
    if (role == Qt::DisplayRole) return m_titles[section];
    if (role == Qt::TextAlignmentRole) {
        const bool centred = OverviewColumns()[section].alignment == ColumnAlignment::Center;
        return QVariant::fromValue(Qt::Alignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

QString OverviewModel::Title(int column) const {
    return column >= 0 && column < kOverviewColumnCount ? m_titles[column] : QString();
}

void OverviewModel::SetTitle(int column, const QString& title) {
    // An unchanged title emits nothing, so a caller may set every column and only the changed ones
    // are redrawn.
    if (column < 0 || column >= kOverviewColumnCount || m_titles[column] == title) return;
    m_titles[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void OverviewModel::SetVerifyResult(const std::string& server, const std::string& user, VerifyResult result) {
    m_state.Results().Set(server, user, std::move(result));
    ShowResultColumnAgain();  // the row of the line is not known: the list reads the column's visible cells again
}

void OverviewModel::ClearVerifyResults() {
    if (Results().Empty()) return;
    m_state.Results().Clear();
    ShowResultColumnAgain();
}

void OverviewModel::ShowResultColumnAgain() {
    const int rows = rowCount();
    // Rows are inclusive: 5 rows give indexes 0 to 4. An empty list has no last row to name.
    if (rows > 0)
        emit dataChanged(index(0, kColumnVerifyResult), index(rows - 1, kColumnVerifyResult), {Qt::DisplayRole});
}

void OverviewModel::ShowTable(OverviewTablePtr table) {
    // The swap must lie between the two reset calls, so that the view drops its old indexes and
    // asks for the row count again.
    beginResetModel();
    m_state.ShowTable(std::move(table));
    endResetModel();
}

}  // namespace qmesh::overview
