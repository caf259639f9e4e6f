#pragma once
// The overview list's model: a virtual table over the overview table. It holds no texts of its own; the view
// asks for each visible cell and the model reads it from the table. The row count follows the table's row count
// observer, always on the GUI thread.
#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <atomic>
#include <memory>

#include "overview/overview_table.h"

namespace qmesh::overview {

class OverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    /// Observes `table` (which must outlive the model) and starts with its present row count.
    explicit OverviewModel(OverviewTable& table, QObject* parent = nullptr);
    ~OverviewModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    /// The present title of a column (with its direction mark, if any); empty out of range.
    QString Title(int column) const;
    /// Replaces a column title (the sort marks its direction there).
    void SetTitle(int column, const QString& title);

    OverviewTable& Table() const { return m_table; }

    /// Shows `count` rows: the list's item count. The table's observer calls it through the event queue.
    void ApplyRowCount(size_t count);

private:
    OverviewTable& m_table;
    int m_rowCount = 0;
    std::array<QString, kOverviewColumnCount> m_titles;
    std::shared_ptr<std::atomic<OverviewModel*>> m_alive;  // null once the model is gone
};

}  // namespace qmesh::overview
