#include "overview/overview_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "overview/cell_values.h"
#include "overview/overview_sort.h"
#include "support/date_time.h"

namespace qmesh::overview {
namespace {

constexpr std::array<OverviewColumn, kOverviewColumnCount> kColumns{{
    {"序号", 39, ColumnAlignment::Left, SortKeyKind::Number},
    {"允许", 40, ColumnAlignment::Center, SortKeyKind::Text},
    {"线路类型", 60, ColumnAlignment::Left, SortKeyKind::Text},
    {"用户名", 90, ColumnAlignment::Left, SortKeyKind::Text},
    {"密码", 90, ColumnAlignment::Left, SortKeyKind::Text},
    {"连接数限制", 72, ColumnAlignment::Left, SortKeyKind::Number},
    {"带宽(K/秒)", 72, ColumnAlignment::Left, SortKeyKind::Text},
    {"到期日期", 70, ColumnAlignment::Left, SortKeyKind::DateTime},
    {"到期时间", 70, ColumnAlignment::Left, SortKeyKind::DateTime},
    {"所属服务器", 150, ColumnAlignment::Left, SortKeyKind::Text},
    {"自定义备注", 90, ColumnAlignment::Left, SortKeyKind::Text},
    {"所属项目", 80, ColumnAlignment::Left, SortKeyKind::Text},
    {"生成用户", 80, ColumnAlignment::Left, SortKeyKind::Text},
    {"对应线路", 100, ColumnAlignment::Left, SortKeyKind::Text},
    {"绑定提货码", 100, ColumnAlignment::Left, SortKeyKind::Text},
    {"线路生成时间", 100, ColumnAlignment::Left, SortKeyKind::DateTime},
}};

// Appends `value` with at least `width` digits.
char* PutNumber(char* at, int value, int width) {
    char digits[16];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) *at++ = '0';
    std::memcpy(at, digits, end - digits);
    return at + (end - digits);
}

// Beyond this many lines the row array is not reserved ahead (address space only, but a listing of separators
// alone would claim much of it for nothing).
constexpr size_t kMostLinesReserved = 4'000'000;

// `mostLines`: at most how many lines may pass. The row array takes room for the capacity that many would grow the
// table to, so that growing never moves the rows written; the rows themselves are made only as the table grows.
template <typename Visit>
size_t Fill(OverviewTable& table, size_t mostLines, Visit&& forEachPassingLine) {
    OverviewTable::Writer writer(table);
    writer.SetRowCount(0);
    const size_t step = writer.Capacity();
    if (mostLines >= step && mostLines <= kMostLinesReserved) writer.Rows().reserve((mostLines / step + 1) * step);
    size_t n = 0;
    forEachPassingLine([&](const LineView& line) {
        WriteOverviewRow(line, n + 1, writer.Row(n));
        if (++n == writer.Capacity()) writer.Grow(step);
    });
    return n;
}

}  // namespace

const std::array<OverviewColumn, kOverviewColumnCount>& OverviewColumns() { return kColumns; }

// The texts lie in the buffer in the order of columns 1..15, then column 0, so that renumbering a row (the
// after-query sort does it to every row) only rewrites the end of its buffer.
namespace {
constexpr int Slot(int column) { return column == 0 ? kOverviewColumnCount - 1 : column - 1; }
}  // namespace

std::string_view OverviewRow::Cell(int column) const {
    if (column < 0 || column >= kOverviewColumnCount) return {};
    const int slot = Slot(column);
    const uint32_t begin = slot == 0 ? 0 : m_ends[slot - 1];
    return std::string_view(m_text).substr(begin, m_ends[slot] - begin);
}

void OverviewRow::Assign(const std::array<std::string_view, kOverviewColumnCount>& cells) {
    size_t length = 0;
    for (const std::string_view cell : cells) length += cell.size();
    m_text.clear();  // keeps the buffer of the text this row held before
    m_text.reserve(length);  // a new row takes its room at once instead of doubling it up from nothing
    for (int slot = 0; slot < kOverviewColumnCount; ++slot) {
        m_text.append(cells[slot == kOverviewColumnCount - 1 ? 0 : slot + 1]);
        m_ends[slot] = static_cast<uint32_t>(m_text.size());
    }
}

void OverviewRow::SetCell(int column, std::string_view text) {
    if (column < 0 || column >= kOverviewColumnCount) return;
    const int slot = Slot(column);
    const uint32_t begin = slot == 0 ? 0 : m_ends[slot - 1];
    const uint32_t oldSize = m_ends[slot] - begin;
    m_text.replace(begin, oldSize, text);  // in place; also right when `text` lies in this row
    for (int s = slot; s < kOverviewColumnCount; ++s)
        m_ends[s] = m_ends[s] - oldSize + static_cast<uint32_t>(text.size());
}

void WriteOverviewRow(const LineView& line, size_t number, OverviewRow& row) {
    char numberText[24];
    const auto numberEnd = std::to_chars(numberText, numberText + sizeof numberText, number).ptr;

    std::string bandwidth;
    bandwidth.reserve(line.upKbps.size() + 1 + line.downKbps.size());
    bandwidth.append(line.upKbps).append("/").append(line.downKbps);

    // The expiry's "yyyy/M/d" and "hh:mm:ss", written by hand: this runs once per listed line.
    const support::CivilDateTime expiry = support::CivilFromOleDate(LineDateTime(line.expiresAt));
    char date[24];
    char* d = PutNumber(date, expiry.year, 4);
    *d++ = '/';
    d = PutNumber(d, expiry.month, 1);
    *d++ = '/';
    d = PutNumber(d, expiry.day, 1);
    char time[12];
    char* t = PutNumber(time, expiry.hour, 2);
    *t++ = ':';
    t = PutNumber(t, expiry.minute, 2);
    *t++ = ':';
    t = PutNumber(t, expiry.second, 2);

    std::string_view type = "错误";
    if (line.protocol == "1") type = "Sock5";
    if (line.protocol == "2") type = "http";

    row.Assign({std::string_view(numberText, numberEnd - numberText),
                line.enabled == "真" ? std::string_view("√") : std::string_view("×"), type, line.user, line.password,
                line.maxConnections, bandwidth, std::string_view(date, d - date), std::string_view(time, t - time),
                line.server, line.remark, line.project, line.creator, line.address, line.pickupCode, line.createdAt});
}

OverviewTable::OverviewTable(size_t capacity) : m_rows(capacity == 0 ? 1 : capacity) {}

size_t OverviewTable::RowCount() const {
    std::lock_guard lock(m_mutex);
    return m_rowCount;
}

size_t OverviewTable::Capacity() const {
    std::lock_guard lock(m_mutex);
    return m_rows.size();
}

std::string OverviewTable::CellText(size_t row, int column) const {
    std::lock_guard lock(m_mutex);
    if (row >= m_rowCount) return {};
    return std::string(m_rows[row].Cell(column));
}

std::array<std::string, kOverviewColumnCount> OverviewTable::RowTexts(size_t row) const {
    std::array<std::string, kOverviewColumnCount> texts;
    std::lock_guard lock(m_mutex);
    if (row >= m_rowCount) return texts;
    for (int c = 0; c < kOverviewColumnCount; ++c) texts[c] = m_rows[row].Cell(c);
    return texts;
}

void OverviewTable::SetRowCountObserver(RowCountObserver observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

OverviewTable::Writer::Writer(OverviewTable& table) : m_table(table), m_lock(table.m_mutex) {}

void OverviewTable::Writer::Grow(size_t rows) { m_table.m_rows.resize(m_table.m_rows.size() + rows); }

void OverviewTable::Writer::SetRowCount(size_t count) {
    m_table.m_rowCount = std::min(count, m_table.m_rows.size());
    if (m_table.m_observer) m_table.m_observer(m_table.m_rowCount);
}

OverviewTable& ProcessOverviewTable() {
    static OverviewTable table;
    return table;
}

size_t FillOverviewTable(OverviewTable& table, const std::vector<LineRecord>& records, const LineFilter& filter) {
    return Fill(table, records.size(), [&](auto&& put) {
        for (const LineRecord& record : records) {
            const LineView line = ViewOf(record);
            if (filter.Passes(line)) put(line);
        }
    });
}

size_t FillOverviewTableFromListing(OverviewTable& table, std::string_view listing, const LineFilter& filter) {
    return Fill(table, EstimateListingLines(listing), [&](auto&& put) {
        ForEachListedLine(listing, [&](const LineView& line) {
            if (filter.Passes(line)) put(line);
        });
    });
}

size_t FillOverviewTableFromGbkListing(OverviewTable& table, std::string_view gbkListing, const LineFilter& filter) {
    return Fill(table, EstimateListingLines(gbkListing), [&](auto&& put) {
        ForEachListedLineOfGbk(gbkListing, [&](const LineView& line) {
            if (filter.Passes(line)) put(line);
        });
    });
}

size_t LoadOverviewTable(OverviewTable& table, std::string_view listing, const LineFilter& filter) {
    const size_t n = FillOverviewTableFromListing(table, listing, filter);
    SortOverviewTableAfterQuery(table, n);
    return n;
}

size_t LoadOverviewTableFromGbk(OverviewTable& table, std::string_view gbkListing, const LineFilter& filter) {
    const size_t n = FillOverviewTableFromGbkListing(table, gbkListing, filter);
    SortOverviewTableAfterQuery(table, n);
    return n;
}

}  // namespace qmesh::overview
