#pragma once
// Column sorting of the overview table: keys converted once per row, then the shell sort with the gaps
// 1, 4, 13, 40, ... on references to the rows, so rows with equal keys end where that procedure puts them.
#include <cstddef>

#include "overview/overview_table.h"

namespace qmesh::overview {

enum class SortDirection { Descending, Ascending };

/// Sorts the shown rows 0..n-1 (n at most the capacity) by one column under the table lock, then shows n rows
/// again (the observer hears 0, then n). Each row's key comes from its cell in `column`, read as `kind` says:
/// a number (NumberValue, compared with support::kRealTolerance), a date-time (LineDateTime, compared by
/// instant) or a text (compared byte by byte as the GBK bytes of the text); a row whose 序号 cell is empty
/// gets the empty key (0, 1899-12-30, the empty text). Equal keys are never out of order within one gap pass,
/// but the sort is not stable across passes. Cell 0 moves with its row, or with `renumber` reads 1..n in the
/// new order. A column out of range sorts nothing.
void SortOverviewTable(OverviewTable& table, int column, SortDirection direction, SortKeyKind kind, size_t n,
                       bool renumber);

/// The ordering after a query: by 线路生成时间 as date-time, newest first, numbered 1..n.
void SortOverviewTableAfterQuery(OverviewTable& table, size_t n);

}  // namespace qmesh::overview
