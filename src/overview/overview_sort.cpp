#include "overview/overview_sort.h"

#include <algorithm>
#include <cstring>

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
std::vector<uint32_t> SortedOrder(std::vector<Item<Key>>& items, SortDirection direction, Greater greater, Less less) {
    if (direction == SortDirection::Ascending)
        ShellSort(items, [&](const Key& atJ, const Key& taken) { return greater(atJ, taken); });
    else
        ShellSort(items, [&](const Key& atJ, const Key& taken) { return less(atJ, taken); });
    std::vector<uint32_t> order(items.size());
    for (size_t k = 0; k < items.size(); ++k) order[k] = items[k].row;
    return order;
}

// A text key: its GBK bytes, and their first eight as one big-endian number (zero-padded), which orders two keys
// whenever it differs, so that most comparisons touch the item alone.
struct TextKey {
    uint64_t head = 0;
    const char* data = nullptr;
    size_t size = 0;

    std::string_view View() const { return {data, size}; }
};

TextKey MakeTextKey(std::string_view bytes) {
    TextKey key{0, bytes.data(), bytes.size()};
    for (size_t i = 0; i < 8; ++i)
        key.head = (key.head << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
    return key;
}

// Byte by byte as unsigned bytes, a prefix first (as std::string_view compares). With equal heads, two keys of at
// most eight bytes differ only in trailing NUL bytes: the shorter is the smaller.
int CompareTexts(const TextKey& a, const TextKey& b) {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if (a.size <= 8 && b.size <= 8) return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    return a.View().compare(b.View());
}
bool TextGreater(const TextKey& a, const TextKey& b) { return CompareTexts(a, b) > 0; }
bool TextLess(const TextKey& a, const TextKey& b) { return CompareTexts(a, b) < 0; }

// The GBK bytes of every row's cell, converted in one go: the cells are joined with NUL, which GBK keeps as it is
// and never produces inside a character. `keys` view into `buffer`.
void GbkKeys(size_t n, const SortCellReader& cell, std::string& buffer, std::vector<std::string_view>& keys) {
    keys.assign(n, std::string_view());
    std::string joined;
    std::string scratch;
    bool hasNul = false;
    bool ascii = true;
    for (size_t i = 0; i < n; ++i) {
        const std::string_view text = cell(i, scratch);
        hasNul = hasNul || text.find('\0') != std::string_view::npos;
        for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        joined.append(text).push_back('\0');
    }
    if (hasNul) {  // a cell with its own NUL cannot be joined: convert one by one
        buffer.clear();
        std::vector<size_t> ends(n, 0);
        for (size_t i = 0; i < n; ++i) {
            buffer += support::Utf8ToGbk(cell(i, scratch));
            ends[i] = buffer.size();
        }
        for (size_t i = 0, begin = 0; i < n; begin = ends[i++])
            keys[i] = std::string_view(buffer).substr(begin, ends[i] - begin);
        return;
    }
    buffer = ascii ? std::move(joined) : support::Utf8ToGbk(joined);  // ASCII is its own GBK
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t end = std::min(buffer.find('\0', at), buffer.size());
        keys[i] = std::string_view(buffer).substr(at, end - at);
        at = end + 1;
    }
}

}  // namespace

std::vector<uint32_t> ShellSortOrder(size_t n, const SortCellReader& cell, SortDirection direction, SortKeyKind kind) {
    std::string scratch;
    switch (kind) {
        case SortKeyKind::Number: {
            std::vector<Item<double>> items(n);
            for (size_t i = 0; i < n; ++i) items[i] = {NumberValue(cell(i, scratch)), static_cast<uint32_t>(i)};
            return SortedOrder(
                items, direction, [](double a, double b) { return a - b > kTolerance; },
                [](double a, double b) { return a - b < -kTolerance; });
        }
        case SortKeyKind::DateTime: {
            std::vector<Item<int64_t>> items(n);
            for (size_t i = 0; i < n; ++i) items[i] = {LineDateTimeSeconds(cell(i, scratch)), static_cast<uint32_t>(i)};
            return SortedOrder(
                items, direction, [](int64_t a, int64_t b) { return a > b; },
                [](int64_t a, int64_t b) { return a < b; });
        }
        case SortKeyKind::Text:
            break;
    }
    std::string buffer;
    std::vector<std::string_view> keys;
    GbkKeys(n, cell, buffer, keys);
    std::vector<Item<TextKey>> items(n);
    for (size_t i = 0; i < n; ++i) items[i] = {MakeTextKey(keys[i]), static_cast<uint32_t>(i)};
    keys = {};
    return SortedOrder(items, direction, TextGreater, TextLess);
}

OverviewTablePtr SortOverviewTable(const OverviewTable& table, int column, SortDirection direction, SortKeyKind kind,
                                   bool renumber) {
    std::vector<uint32_t> order;
    if (column < 0 || column >= kOverviewColumnCount) {
        order.resize(table.RowCount());
        for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
        return table.Reordered(order, false);
    }
    order = ShellSortOrder(
        table.RowCount(), [&](size_t row, std::string& scratch) { return table.Cell(row, column, scratch); }, direction,
        kind);
    return table.Reordered(order, renumber);
}

OverviewTablePtr SortOverviewTableAfterQuery(const OverviewTable& table) {
    return SortOverviewTable(table, kColumnCreatedAt, SortDirection::Descending, SortKeyKind::DateTime, true);
}

}  // namespace qmesh::overview
