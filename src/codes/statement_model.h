#pragma once
// The rows of 超级列表框_余额明细 as a table model over the parsed statement: seven columns with their titles
// and alignments, cell texts computed when a view asks (so 100,000 rows cost no more than their entries).
#include <QAbstractTableModel>
#include <memory>
#include <vector>

#include "formats/statement.h"

namespace qmesh::codes {

using StatementEntries = std::shared_ptr<const std::vector<formats::StatementEntry>>;

class StatementModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StatementModel(QObject* parent = nullptr);

    /// Replaces every row; null or empty leaves the list empty.
    void SetEntries(StatementEntries entries);
    const StatementEntries& Entries() const { return m_entries; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    StatementEntries m_entries;
};

}  // namespace qmesh::codes
