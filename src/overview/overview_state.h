#pragma once
// What the 总览 page shows, apart from its widgets: the overview table shown (an immutable snapshot, swapped in
// whole on the GUI thread), the verification results of its lines, and the selection as a snapshot of its own.
// The page and its list render this state; copies and exports read it, so they read exactly the rows shown.
#include <cstddef>
#include <utility>
#include <vector>

#include "overview/overview_table.h"
#include "overview/verify_selected.h"

namespace qmesh::overview {

/// Rows picked in one table: the table they were picked in and their row numbers there, ascending. The rows
/// stay what they were when picked, whatever table is shown later.
struct OverviewSelection {
    OverviewTablePtr table = std::make_shared<const OverviewTable>();
    std::vector<size_t> rows;

    bool Empty() const { return rows.empty(); }
    /// The 16 texts of each picked row, in row order.
    std::vector<OverviewCells> RowTexts() const {
        std::vector<OverviewCells> texts;
        texts.reserve(rows.size());
        for (const size_t row : rows) texts.push_back(table->RowTexts(row));
        return texts;
    }
};

/// Lives on the GUI thread. A worker gets the shown table (a shared, immutable snapshot) to read or sort, and
/// hands a new one back.
class OverviewState {
public:
    const OverviewTable& Table() const { return *m_table; }
    const OverviewTablePtr& SharedTable() const { return m_table; }
    /// Shows `table` from now on (null: the empty table).
    void ShowTable(OverviewTablePtr table) {
        m_table = table ? std::move(table) : std::make_shared<const OverviewTable>();
    }

    /// The rows `rows` of the table shown.
    OverviewSelection Select(std::vector<size_t> rows) const { return {m_table, std::move(rows)}; }

    /// The verification results, by line.
    const VerifyResults& Results() const { return m_results; }
    VerifyResults& Results() { return m_results; }

private:
    OverviewTablePtr m_table = std::make_shared<const OverviewTable>();
    VerifyResults m_results;
};

}  // namespace qmesh::overview
