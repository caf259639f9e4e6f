#include "overview/overview_model.h"

#include <QMetaObject>
#include <climits>

namespace qmesh::overview {

OverviewModel::OverviewModel(OverviewTable& table, QObject* parent) : QAbstractTableModel(parent), m_table(table) {
    for (int c = 0; c < kOverviewColumnCount; ++c) {
        const std::string_view title = OverviewColumns()[c].title;
        m_titles[c] = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    }
    m_rowCount = static_cast<int>(std::min<size_t>(m_table.RowCount(), INT_MAX));
    // The observer runs under the table lock, on whatever thread changed the count: the model hears of it
    // through its own event queue, so that the view never asks for a cell while the lock is held.
    // A later model of the same table may have replaced the observer by the time this one goes, so the model
    // only marks itself gone (under the table lock, which the observer runs under) instead of removing it.
    m_alive = std::make_shared<std::atomic<OverviewModel*>>(this);
    m_table.SetRowCountObserver([alive = m_alive](size_t count) {
        OverviewModel* model = alive->load();
        if (!model) return;
        QMetaObject::invokeMethod(
            model, [model, count] { model->ApplyRowCount(count); }, Qt::QueuedConnection);
    });
}

OverviewModel::~OverviewModel() {
    OverviewTable::Writer lock(m_table);
    m_alive->store(nullptr);
}

int OverviewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

int OverviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kOverviewListColumnCount;
}

QVariant OverviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rowCount) return {};
    if (index.column() == kColumnVerifyResult) {
        if (role != Qt::DisplayRole || m_results.Empty()) return {};
        const size_t row = static_cast<size_t>(index.row());
        const VerifyResult* result =
            m_results.Find(m_table.CellText(row, kColumnServer), m_table.CellText(row, kColumnUser));
        return result ? QString::fromStdString(result->text) : QString();
    }
    if (role == Qt::DisplayRole) {
        // A row the table no longer shows (a query refills it) reads empty until the new count arrives.
        const std::string text = m_table.CellText(static_cast<size_t>(index.row()), index.column());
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
    if (column < 0 || column >= kOverviewColumnCount || m_titles[column] == title) return;
    m_titles[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void OverviewModel::SetVerifyResult(const std::string& server, const std::string& user, VerifyResult result) {
    m_results.Set(server, user, std::move(result));
    ShowResultColumnAgain();  // the row of the line is not known: the list reads the column's visible cells again
}

void OverviewModel::ClearVerifyResults() {
    if (m_results.Empty()) return;
    m_results.Clear();
    ShowResultColumnAgain();
}

void OverviewModel::ShowResultColumnAgain() {
    if (m_rowCount > 0)
        emit dataChanged(index(0, kColumnVerifyResult), index(m_rowCount - 1, kColumnVerifyResult), {Qt::DisplayRole});
}

void OverviewModel::ApplyRowCount(size_t count) {
    beginResetModel();
    m_rowCount = static_cast<int>(std::min<size_t>(count, INT_MAX));
    endResetModel();
}

}  // namespace qmesh::overview
