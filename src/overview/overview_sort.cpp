#include "overview/overview_sort.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "overview/cell_values.h"
#include "support/real_tolerance.h"
#include "support/text.h"

namespace qmesh::overview {
namespace {

constexpr double kTolerance = support::kRealTolerance;

template <typename Key>
struct Item {
    Key key{};
    uint32_t row = 0;
};

// The shell sort on items 0..n-1 (rows 1..n of the procedure): gaps 1, 4, 13, ... starting at the largest not
// above n; each pass inserts every item into its gap chain, moving only items that are out of order.
template <typename Key, typename OutOfOrder>
void ShellSort(std::vector<Item<Key>>& a, OutOfOrder outOfOrder) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(a.size());
    if (n == 0) return;
    ptrdiff_t gap = 1;
    while (gap * 3 + 1 <= n) gap = gap * 3 + 1;
    while (true) {
        for (ptrdiff_t i = gap; i < n; ++i) {
            Item<Key> taken = std::move(a[i]);
            ptrdiff_t j = i - gap;
            while (j >= 0 && outOfOrder(a[j].key, taken.key)) {
                a[j + gap] = std::move(a[j]);
                j -= gap;
            }
            a[j + gap] = std::move(taken);
        }
        if (gap == 1) break;
        gap = (gap - 1) / 3;
    }
}

template <typename Key, typename Greater, typename Less>
void SortItems(std::vector<Item<Key>>& items, SortDirection direction, Greater greater, Less less) {
    if (direction == SortDirection::Ascending)
        ShellSort(items, [&](const Key& atJ, const Key& taken) { return greater(atJ, taken); });
    else
        ShellSort(items, [&](const Key& atJ, const Key& taken) { return less(atJ, taken); });
}

bool Keyed(const OverviewRow& row) { return !row.Cell(kColumnNumber).empty(); }

// The GBK bytes of every keyed row's cell, converted in one go: the cells are joined with NUL, which GBK keeps
// as it is and never produces inside a character. `keys` view into `buffer`.
void GbkKeys(const std::vector<OverviewRow>& rows, size_t n, int column, std::string& buffer,
             std::vector<std::string_view>& keys) {
    keys.assign(n, std::string_view());
    std::string joined;
    bool hasNul = false;
    for (size_t i = 0; i < n; ++i) {
        if (!Keyed(rows[i])) continue;
        const std::string_view cell = rows[i].Cell(column);
        hasNul = hasNul || cell.find('\0') != std::string_view::npos;
        joined.append(cell).push_back('\0');
    }
    if (hasNul) {  // a cell with its own NUL cannot be joined: convert one by one
        buffer.clear();
        std::vector<size_t> ends(n, 0);
        for (size_t i = 0; i < n; ++i) {
            if (Keyed(rows[i])) buffer += support::Utf8ToGbk(rows[i].Cell(column));
            ends[i] = buffer.size();
        }
        for (size_t i = 0, begin = 0; i < n; begin = ends[i++])
            keys[i] = std::string_view(buffer).substr(begin, ends[i] - begin);
        return;
    }
    buffer = support::Utf8ToGbk(joined);
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!Keyed(rows[i])) continue;
        const size_t end = std::min(buffer.find('\0', at), buffer.size());
        keys[i] = std::string_view(buffer).substr(at, end - at);
        at = end + 1;
    }
}

template <typename Key>
std::vector<uint32_t> Order(std::vector<Item<Key>>& items) {
    std::vector<uint32_t> order(items.size());
    for (size_t k = 0; k < items.size(); ++k) order[k] = items[k].row;
    return order;
}

std::vector<uint32_t> SortedOrder(const std::vector<OverviewRow>& rows, size_t n, int column, SortDirection direction,
                                  SortKeyKind kind) {
    switch (kind) {
        case SortKeyKind::Number: {
            std::vector<Item<double>> items(n);
            for (size_t i = 0; i < n; ++i) {
                items[i].row = static_cast<uint32_t>(i);
                if (Keyed(rows[i])) items[i].key = NumberValue(rows[i].Cell(column));
            }
            SortItems(
                items, direction, [](double a, double b) { return a - b > kTolerance; },
                [](double a, double b) { return a - b < -kTolerance; });
            return Order(items);
        }
        case SortKeyKind::DateTime: {
            std::vector<Item<int64_t>> items(n);
            const int64_t empty = LineDateTimeSeconds({});
            for (size_t i = 0; i < n; ++i) {
                items[i].row = static_cast<uint32_t>(i);
                items[i].key = Keyed(rows[i]) ? LineDateTimeSeconds(rows[i].Cell(column)) : empty;
            }
            SortItems(
                items, direction, [](int64_t a, int64_t b) { return a > b; },
                [](int64_t a, int64_t b) { return a < b; });
            return Order(items);
        }
        case SortKeyKind::Text:
            break;
    }
    std::string buffer;
    std::vector<std::string_view> keys;
    GbkKeys(rows, n, column, buffer, keys);
    std::vector<Item<std::string_view>> items(n);
    for (size_t i = 0; i < n; ++i) items[i] = {keys[i], static_cast<uint32_t>(i)};
    // std::string_view compares like memcmp: byte by byte as unsigned bytes, a prefix first.
    SortItems(
        items, direction, [](std::string_view a, std::string_view b) { return a > b; },
        [](std::string_view a, std::string_view b) { return a < b; });
    return Order(items);
}

// Puts rows[order[k]] at place k by following the permutation's cycles: every row is moved once.
void Permute(std::vector<OverviewRow>& rows, std::vector<uint32_t>& order) {
    constexpr uint32_t kDone = UINT32_MAX;
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == kDone || order[start] == start) continue;
        OverviewRow first = std::move(rows[start]);
        size_t k = start;
        while (order[k] != start) {
            const size_t from = order[k];
            rows[k] = std::move(rows[from]);
            order[k] = kDone;
            k = from;
        }
        rows[k] = std::move(first);
        order[k] = kDone;
    }
}

}  // namespace

void SortOverviewTable(OverviewTable& table, int column, SortDirection direction, SortKeyKind kind, size_t n,
                       bool renumber) {
    if (column < 0 || column >= kOverviewColumnCount) return;
    OverviewTable::Writer writer(table);
    std::vector<OverviewRow>& rows = writer.Rows();
    n = std::min(n, rows.size());
    std::vector<uint32_t> order = SortedOrder(rows, n, column, direction, kind);
    Permute(rows, order);
    if (renumber) {
        char text[24];
        for (size_t k = 0; k < n; ++k) {
            const auto end = std::to_chars(text, text + sizeof text, k + 1).ptr;
            rows[k].SetCell(kColumnNumber, std::string_view(text, end - text));
        }
    }
    writer.SetRowCount(0);
    writer.SetRowCount(n);
}

void SortOverviewTableAfterQuery(OverviewTable& table, size_t n) {
    SortOverviewTable(table, kColumnCreatedAt, SortDirection::Descending, SortKeyKind::DateTime, n, true);
}

}  // namespace qmesh::overview
