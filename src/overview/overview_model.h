#pragma once
// The overview list's model: a virtual table over the overview table. It holds no texts of its own; the view
// asks for each visible cell and the model reads it from the table. The row count follows the table's row count
// observer, always on the GUI thread. After the table's 16 columns comes "验证结果", read from the verification
// results kept beside the table by line.
#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <atomic>
#include <memory>

#include "overview/overview_table.h"
#include "overview/verify_selected.h"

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

    /// The present title of a table column (with its direction mark, if any); empty out of range.
    QString Title(int column) const;
    /// Replaces a table column's title (the sort marks its direction there).
    void SetTitle(int column, const QString& title);

    /// The verification results: the "验证结果" column shows the result of each row's line.
    const VerifyResults& Results() const { return m_results; }
    void SetVerifyResult(const std::string& server, const std::string& user, VerifyResult result);
    void ClearVerifyResults();

    OverviewTable& Table() const { return m_table; }

    /// Shows `count` rows: the list's item count. The table's observer calls it through the event queue.
    void ApplyRowCount(size_t count);

private:
    OverviewTable& m_table;
    int m_rowCount = 0;
    void ShowResultColumnAgain();

    std::array<QString, kOverviewColumnCount> m_titles;
    VerifyResults m_results;
    std::shared_ptr<std::atomic<OverviewModel*>> m_alive;  // null once the model is gone
};

}  // namespace qmesh::overview
