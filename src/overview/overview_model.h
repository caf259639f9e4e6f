#pragma once
// The overview list's model: a virtual table over the overview state's table. It holds no texts of its own; the
// view asks for each visible cell and the model reads it from the table shown, an immutable snapshot that only
// the GUI thread swaps (ShowTable), so a repaint never waits for a query or a sort. After the table's 16 columns
// comes "验证结果", read from the verification results kept in the state by line.
#include <QAbstractTableModel>
#include <QString>
#include <array>

#include "overview/overview_state.h"

namespace qmesh::overview {

class OverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    /// Renders `state` (which must outlive the model).
    explicit OverviewModel(OverviewState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    /// The present title of a table column (with its direction mark, if any); empty out of range.
    QString Title(int column) const;
    /// Replaces a table column's title (the sort marks its direction there).
    void SetTitle(int column, const QString& title);

    /// The verification results: the "验证结果" column shows the result of each row's line.
    const VerifyResults& Results() const { return m_state.Results(); }
    void SetVerifyResult(const std::string& server, const std::string& user, VerifyResult result);
    void ClearVerifyResults();

    const OverviewTable& Table() const { return m_state.Table(); }
    /// Shows `table` in place of the table shown (the view's selection goes with the old one).
    void ShowTable(OverviewTablePtr table);

private:
    void ShowResultColumnAgain();

    OverviewState& m_state;
    std::array<QString, kOverviewColumnCount> m_titles;
};

}  // namespace qmesh::overview
