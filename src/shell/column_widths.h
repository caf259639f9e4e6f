#pragma once
// The column widths of the lists: fitted to their content when a list is first filled, unless the operator's
// own widths came back from the saved form state; those are written as "w1,w2,..." (pixels, column order).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractItemView;
class QHeaderView;

namespace qmesh::shell {

/// Widens each column of `view` once, at the first fill, to its header and the texts of its first rows (a
/// bounded sample, so a list of many rows costs no more). Never narrows a column; skipped when the form state
/// restored the operator's widths first.
void FitColumnsOnFirstFill(QAbstractItemView* view);

/// The horizontal header of a table or tree view; null for other views.
QHeaderView* ColumnHeader(QAbstractItemView* view);

/// The widths as the form state keeps them.
std::string ColumnWidthsText(QAbstractItemView* view);
/// Applies saved widths and marks them as the operator's; false (nothing changed) when the text is not a list of
/// widths between 10 and 4000 pixels. Extra widths are ignored, missing ones leave their columns alone.
bool ApplyColumnWidths(QAbstractItemView* view, std::string_view text);

/// The widths of a saved text, or nullopt when it is not one.
std::optional<std::vector<int>> ParseColumnWidths(std::string_view text);

}  // namespace qmesh::shell
