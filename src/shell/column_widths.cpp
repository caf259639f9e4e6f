/*
 * Sets list column widths in two ways: measured from the content after the first fill, or taken
 * from a saved comma-separated text. ApplyColumnWidths marks the view with a property that the
 * queued fit reads just before measuring, so saved widths win if they are applied before that call
 * runs. ColumnWidthsText and ParseColumnWidths are the two ends of the same text format, and
 * ColumnHeader lets both ways work on tables and trees alike.
 */
#include "shell/column_widths.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <charconv>
#include <memory>

#include "support/text.h"

namespace qmesh::shell {
namespace {

constexpr const char* kOperatorWidths = "qmesh_operator_column_widths";
constexpr int kSampleRows = 100;
constexpr int kCellMargin = 16;
constexpr int kMaxFittedWidth = 600;
constexpr int kMinSavedWidth = 10;
constexpr int kMaxSavedWidth = 4000;

// An invalid value asks for 0 pixels, without the margin, so a column lacking both header and cell
// data is never widened.
int TextWidth(const QFontMetrics& metrics, const QVariant& value) {
    return value.isValid() ? metrics.horizontalAdvance(value.toString()) + kCellMargin : 0;
}

void FitColumns(QAbstractItemView* view, QHeaderView* header) {
    QAbstractItemModel* model = view->model();
    const int rows = std::min(model->rowCount(), kSampleRows);
    const QFontMetrics cellMetrics = view->fontMetrics();
    const QFontMetrics headerMetrics = header->fontMetrics();
    for (int column = 0; column < model->columnCount(); ++column) {
        if (header->isSectionHidden(column)) continue;
        // Example: a header text of 50 pixels asks for 66 and a longest cell of 120 asks for 136,
        // so a section of 100 grows to 136 while one of 150 stays.
        int width = TextWidth(headerMetrics, model->headerData(column, Qt::Horizontal, Qt::DisplayRole));
        for (int row = 0; row < rows; ++row)
            width = std::max(width, TextWidth(cellMetrics, model->index(row, column).data(Qt::DisplayRole)));
        width = std::min(width, kMaxFittedWidth);
        if (width > header->sectionSize(column)) header->resizeSection(column, width);
    }
}

}  // namespace

QHeaderView* ColumnHeader(QAbstractItemView* view) {
    if (auto* table = qobject_cast<QTableView*>(view)) return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(view)) return tree->header();
    return nullptr;
}

// The model must already be set on the view: without one the function returns and connects
// nothing.
void FitColumnsOnFirstFill(QAbstractItemView* view) {
    QHeaderView* header = ColumnHeader(view);
    QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!header || !model) return;
    // Shared because the handler is copied into three connections before the list is complete;
    // each copy must see all three to disconnect them.
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    auto onChange = [view, header, model, connections] {
        // A reset or layout change that leaves the model empty is no fill, so the connections stay
        // for the next signal.
        if (model->rowCount() == 0) return;
        for (const auto& connection : *connections) QObject::disconnect(connection);
        // Once the fill that started here has put its texts in (rows are often added first, filled after).
        QMetaObject::invokeMethod(
            view,
            [view, header] {
                if (view->model() && !view->property(kOperatorWidths).toBool()) FitColumns(view, header);
            },
            Qt::QueuedConnection);
    };
    connections->push_back(QObject::connect(model, &QAbstractItemModel::rowsInserted, view, onChange));
    connections->push_back(QObject::connect(model, &QAbstractItemModel::modelReset, view, onChange));
    connections->push_back(QObject::connect(model, &QAbstractItemModel::layoutChanged, view, onChange));
}

std::string ColumnWidthsText(QAbstractItemView* view) {
    QHeaderView* header = ColumnHeader(view);
    if (!header) return {};
    std::string text;
    // Sections are addressed by logical index, so columns dragged to other places keep their
    // position in the text.
    for (int column = 0; column < header->count(); ++column) {
        if (column > 0) text += ',';
        text += std::to_string(header->sectionSize(column));
    }
    return text;
}

std::optional<std::vector<int>> ParseColumnWidths(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::vector<int> widths;
    for (std::string_view part : support::SplitText(text, ",")) {
        int width = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), width);
        // One bad part rejects the whole text: "120px" stops before its end, and "120,9" fails
        // because 9 is under the minimum.
        if (ec != std::errc() || end != part.data() + part.size() || width < kMinSavedWidth || width > kMaxSavedWidth)
            return std::nullopt;
        widths.push_back(width);
    }
    return widths;
}

bool ApplyColumnWidths(QAbstractItemView* view, std::string_view text) {
    QHeaderView* header = ColumnHeader(view);
    const std::optional<std::vector<int>> widths = ParseColumnWidths(text);
    if (!header || !widths) return false;
    const int columns = std::min(header->count(), static_cast<int>(widths->size()));
    for (int column = 0; column < columns; ++column) header->resizeSection(column, (*widths)[column]);
    view->setProperty(kOperatorWidths, true);
    return true;
}

}  // namespace qmesh::shell
