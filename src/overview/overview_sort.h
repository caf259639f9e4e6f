#pragma once
// Column sorting of the overview table: keys converted once per row, then the shell sort with the gaps
// 1, 4, 13, 40, ... on references to the rows, so rows with equal keys end where that procedure puts them.
// A sort makes a new table; the one sorted stays as it was.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "overview/overview_table.h"

namespace qmesh::overview {

enum class SortDirection { Descending, Ascending };

/// The sort cell of row `row`: a view that stays valid until the next call, into the rows or into `scratch`.
using SortCellReader = std::function<std::string_view(size_t row, std::string& scratch)>;

/// The order in which the shell sort puts rows 0..n-1 (order[k] is the row at place k). Each row's key comes from
/// its cell, read as `kind` says: a number (NumberValue, compared with support::kRealTolerance), a date-time
/// (LineDateTimeSeconds, compared by instant) or a text (compared byte by byte as the GBK bytes of the text).
/// Equal keys are never out of order within one gap pass, but the sort is not stable across passes.
std::vector<uint32_t> ShellSortOrder(size_t n, const SortCellReader& cell, SortDirection direction, SortKeyKind kind);

/// The table's rows sorted by one column (see ShellSortOrder), as a new table: cell 0 moves with its row, or with
/// `renumber` reads 1..n in the new order. A column out of range sorts nothing.
OverviewTablePtr SortOverviewTable(const OverviewTable& table, int column, SortDirection direction, SortKeyKind kind,
                                   bool renumber);

/// The ordering after a query: by 线路生成时间 as date-time, newest first, numbered 1..n.
OverviewTablePtr SortOverviewTableAfterQuery(const OverviewTable& table);

}  // namespace qmesh::overview
