#pragma once
// The rules of the header sort that do not need a widget: which column a press on the header hits, and how the
// column titles carry the sort direction.
#include <string>
#include <string_view>
#include <vector>

#include "overview/overview_sort.h"

namespace qmesh::overview {

inline constexpr std::string_view kDescendingMark = "↑";  // the column is sorted in descending order
inline constexpr std::string_view kAscendingMark = "↓";   // the column is sorted in ascending order

/// The column under a header press: `position` is the press's horizontal position plus the horizontal scroll
/// position; walking the columns from 0 and summing their widths, it is the first column whose right edge is
/// at or beyond it (a press on the divider at a column's right edge hits that column). -1 right of the last.
int ColumnAtHeaderPosition(const std::vector<int>& widths, int position);

/// A title without any direction mark.
std::string WithoutSortMarks(std::string_view title);

/// The next sort of a column with this title: a title marked descending sorts ascending next and the other way
/// round, an unmarked one descending first. `title` is the new title, the marks removed and the new one added.
struct HeaderSortStep {
    SortDirection direction = SortDirection::Descending;
    std::string title;
};
HeaderSortStep NextHeaderSort(std::string_view title);

}  // namespace qmesh::overview
