/*
 * Holds the rules of sorting by a header click: which column a position falls in, and which
 * direction and title mark come next. The title itself carries the sort state.
 */
#include "overview/header_sort_rules.h"

namespace qmesh::overview {

// Adds up widths until the right edge reaches the position. With widths 50 and 80, position 50 is
// still column 0, 51 is column 1 and 131 gives -1.
int ColumnAtHeaderPosition(const std::vector<int>& widths, int position) {
    long long right = 0;
    for (size_t column = 0; column < widths.size(); ++column) {
        right += widths[column];
        if (right >= position) return static_cast<int>(column);
    }
    return -1;
}

std::string WithoutSortMarks(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    size_t i = 0;
    while (i < title.size()) {
        const std::string_view rest = title.substr(i);
        if (rest.starts_with(kDescendingMark)) {
            i += kDescendingMark.size();
        } else if (rest.starts_with(kAscendingMark)) {
            i += kAscendingMark.size();
        } else {
            out += title[i++];
        }
    }
    return out;
}

// A descending mark turns to ascending; an ascending mark or none gives descending. Old marks are
// removed first, so the new title carries just one, at its end.
HeaderSortStep NextHeaderSort(std::string_view title) {
    HeaderSortStep step;
    const bool wasDescending = title.find(kDescendingMark) != std::string_view::npos;
    step.direction = wasDescending ? SortDirection::Ascending : SortDirection::Descending;
    step.title = WithoutSortMarks(title);
    step.title += wasDescending ? kAscendingMark : kDescendingMark;
    return step;
}

}  // namespace qmesh::overview
