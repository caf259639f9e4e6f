/*
 * Builds immutable tables of lines and makes their cell texts on demand. A static factory runs
 * each line through the filter and passes it to a Builder, which packs the texts into one arena
 * and freezes the result in Finish. Cell then goes from shown row to stored row, and from there to
 * a flag, a date, a server or a walk through the arena. Reordering gives a new table over the same
 * texts, and the two load functions chain the factory with the after-query sort. The order in
 * which Add writes the fields is the order every reader counts on.
 */
#include "overview/overview_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "overview/cell_values.h"
#include "overview/overview_sort.h"
#include "support/date_time.h"

namespace qmesh::overview {
namespace {

// An entry's position is its column number, so the entries must stay in step with the kColumn
// constants.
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

// The texts of a row in the arena, in this order.
enum Field {
    // The values are the counts of texts to skip from a row's start. They must follow the list in
    // Builder::Add, and kDownKbps must come right after kUpKbps because the bandwidth cell reads
    // the two in one go.
    kUser,
    kPassword,
    kMaxConnections,
    kUpKbps,
    kDownKbps,
    kRemark,
    kProject,
    kCreator,
    kAddress,
    kPickupCode,
    kCreatedAt,
    kFieldCount
};

// The field that a column shows as it is stored; -1 for the columns made from other values.
constexpr int FieldOfColumn(int column) {
    switch (column) {
        case kColumnUser:
            return kUser;
        case kColumnPassword:
            return kPassword;
        case kColumnMaxConnections:
            return kMaxConnections;
        case kColumnRemark:
            return kRemark;
        case kColumnProject:
            return kProject;
        case kColumnCreator:
            return kCreator;
        case kColumnAddress:
            return kAddress;
        case kColumnPickupCode:
            return kPickupCode;
        case kColumnCreatedAt:
            return kCreatedAt;
        default:
            return -1;
    }
}

// Bits of Row::flags. A row with neither protocol bit set shows "错误" as its line type.
constexpr uint8_t kEnabled = 1;
constexpr uint8_t kSocks5 = 2;
constexpr uint8_t kHttp = 4;

void PutLength(std::string& arena, size_t length) {
    // Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
    // 0x02, and a length below 128 takes one byte.
    while (length >= 0x80) {
        arena.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    arena.push_back(static_cast<char>(length));
}

// The text at `at`, and `at` moved past it.
std::string_view TakeText(const std::string& arena, size_t& at) {
    // `at` must stand on the first byte of a length, since nothing here checks the arena's end.
    // The returned view points into the arena, and `at` is left on the next text's length.
    size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(arena[at++]);
        length |= static_cast<size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) break;
    }
    const std::string_view text(arena.data() + at, length);
    at += length;
    return text;
}

// Appends `value` with at least `width` digits.
char* PutNumber(char* at, int value, int width) {
    char digits[16];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    // Zeros go in front up to the width, so 5 at width 2 gives "05"; a longer number is written
    // whole.
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) *at++ = '0';
    std::memcpy(at, digits, end - digits);
    return at + (end - digits);
}

// The expiry's "yyyy/M/d" or "hh:mm:ss", written by hand: a sort of the column makes one per row.
std::string_view ExpiryText(double expiresAt, bool date, std::string& scratch) {
    const support::CivilDateTime expiry = support::CivilFromOleDate(expiresAt);
    char text[32];
    char* end = text;
    if (date) {
        end = PutNumber(end, expiry.year, 4);
        *end++ = '/';
        end = PutNumber(end, expiry.month, 1);
        *end++ = '/';
        end = PutNumber(end, expiry.day, 1);
    } else {
        end = PutNumber(end, expiry.hour, 2);
        *end++ = ':';
        end = PutNumber(end, expiry.minute, 2);
        *end++ = ':';
        end = PutNumber(end, expiry.second, 2);
    }
    // The result views `scratch`, so it lasts only until the caller reuses that string.
    scratch.assign(text, end);
    return scratch;
}

// Beyond this many lines the row array is not reserved ahead (a listing of separators alone would claim much of
// it for nothing).
constexpr size_t kMostLinesReserved = 4'000'000;

}  // namespace

const std::array<OverviewColumn, kOverviewColumnCount>& OverviewColumns() { return kColumns; }

// Collects the rows of one table in line order.
class OverviewTable::Builder {
public:
    Builder(size_t mostLines, size_t textBytes) : m_texts(std::make_shared<Texts>()), m_rows(std::make_shared<Rows>()) {
        if (mostLines <= kMostLinesReserved) m_rows->rows.reserve(mostLines);
        m_texts->arena.reserve(textBytes);
    }

    void Add(const LineView& line) {
        Row row;
        // Taken before the texts are appended, so it is the offset of the row's first length byte.
        row.text = m_texts->arena.size();
        row.expiresAt = LineDateTime(line.expiresAt);
        // Only the last server is compared, so a run of lines with the same server shares one
        // entry, while a server that comes back after another gets a new one.
        if (m_texts->servers.empty() || m_texts->servers.back() != line.server)
            m_texts->servers.emplace_back(line.server);
        row.server = static_cast<uint32_t>(m_texts->servers.size() - 1);
        if (line.enabled == "真") row.flags |= kEnabled;
        if (line.protocol == "1") row.flags |= kSocks5;
        if (line.protocol == "2") row.flags |= kHttp;
        for (const std::string_view text :
             {line.user, line.password, line.maxConnections, line.upKbps, line.downKbps, line.remark, line.project,
              line.creator, line.address, line.pickupCode, line.createdAt}) {
            // Each text is copied into the arena, so the line's views need not outlive this call.
            PutLength(m_texts->arena, text.size());
            m_texts->arena.append(text);
        }
        m_rows->rows.push_back(row);
    }

    OverviewTablePtr Finish() {
        std::string& arena = m_texts->arena;
        // Spare room is given back only when it exceeds a quarter of the size: with 1000 bytes
        // used, a capacity of 1300 shrinks and one of 1200 stays.
        if (arena.capacity() - arena.size() > arena.size() / 4) arena.shrink_to_fit();
        if (m_rows->rows.capacity() - m_rows->rows.size() > m_rows->rows.size() / 4) m_rows->rows.shrink_to_fit();
        // Moves the texts out and hands them over as const, so a Builder can finish only once and
        // takes no rows afterwards.
        m_rows->texts = std::move(m_texts);
        return OverviewTablePtr(new OverviewTable(std::move(m_rows)));
    }

private:
    std::shared_ptr<Texts> m_texts;
    std::shared_ptr<Rows> m_rows;
};

// Even the empty table owns a Rows and a Texts, so the other methods use both without null checks.
OverviewTable::OverviewTable() : m_rows(std::make_shared<Rows>(Rows{std::make_shared<Texts>(), {}})) {}

OverviewTable::OverviewTable(std::shared_ptr<const Rows> rows, std::vector<uint32_t> order)
    : m_rows(std::move(rows)), m_order(std::move(order)) {}

std::string_view OverviewTable::Cell(size_t row, int column, std::string& scratch) const {
    if (row >= RowCount() || column < 0 || column >= kOverviewColumnCount) return {};
    const size_t stored = Stored(row);
    const Row& r = m_rows->rows[stored];
    switch (column) {
        case kColumnNumber: {
            char text[24];
            // The number comes from the stored place, not the shown one: the row stored at 4 reads
            // "5" wherever a sort without renumbering puts it.
            const auto end = std::to_chars(text, text + sizeof text, stored + 1).ptr;
            scratch.assign(text, end);
            return scratch;
        }
        case kColumnEnabled:
            return (r.flags & kEnabled) ? "√" : "×";
        case kColumnLineType:
            return (r.flags & kSocks5) ? "Sock5" : (r.flags & kHttp) ? "http" : "错误";
        case kColumnExpiryDate:
        case kColumnExpiryTime:
            return ExpiryText(r.expiresAt, column == kColumnExpiryDate, scratch);
        case kColumnServer:
            return m_rows->texts->servers[r.server];
        default:
            break;
    }
    const std::string& arena = m_rows->texts->arena;
    size_t at = r.text;
    if (column == kColumnBandwidth) {
        // Skips user, password and connection limit to reach the up rate; the down rate follows
        // directly. Rates "512" and "1024" give "512/1024".
        for (int skip = 0; skip < kUpKbps; ++skip) TakeText(arena, at);
        const std::string_view up = TakeText(arena, at);
        const std::string_view down = TakeText(arena, at);
        scratch.assign(up).append("/").append(down);
        return scratch;
    }
    // The columns without a field of their own have returned above, so -1 does not get this far.
    const int field = FieldOfColumn(column);
    for (int skip = 0; skip < field; ++skip) TakeText(arena, at);
    return TakeText(arena, at);
}

std::string OverviewTable::CellText(size_t row, int column) const {
    std::string scratch;
    const std::string_view text = Cell(row, column, scratch);
    // When the view lies in `scratch` it covers the whole string, which can be moved out;
    // otherwise the text belongs to the table or is a literal and is copied.
    return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
}

OverviewCells OverviewTable::RowTexts(size_t row) const {
    OverviewCells cells;
    if (row >= RowCount()) return cells;
    for (int c = 0; c < kOverviewColumnCount; ++c) cells[c] = CellText(row, c);
    return cells;
}

size_t OverviewTable::HeldBytes() const {
    // Counts capacities, not sizes. Rows and texts shared with other tables count in full here, so
    // adding up related tables counts them repeatedly.
    size_t bytes = m_rows->rows.capacity() * sizeof(Row) + m_order.capacity() * sizeof(uint32_t);
    bytes += m_rows->texts->arena.capacity();
    for (const std::string& server : m_rows->texts->servers) bytes += sizeof server + server.capacity();
    return bytes;
}

OverviewTablePtr OverviewTable::Reordered(const std::vector<uint32_t>& order, bool renumber) const {
    const size_t n = std::min(order.size(), RowCount());
    std::vector<uint32_t> stored(n);
    // `order` holds shown rows, so each goes through this table's own order first: with m_order
    // {2, 0, 1}, an `order` of {1, 2, 0} gives stored places {0, 1, 2}. Its entries must be below
    // RowCount().
    for (size_t k = 0; k < n; ++k) stored[k] = static_cast<uint32_t>(Stored(order[k]));
    if (!renumber) return OverviewTablePtr(new OverviewTable(m_rows, std::move(stored)));
    // 序号 is a row's stored place: renumbered rows are stored again in their new order (the texts stay shared).
    auto rows = std::make_shared<Rows>();
    rows->texts = m_rows->texts;
    rows->rows.reserve(n);
    // The copied rows keep their arena offsets and server indexes, which stay valid because the
    // new table holds the same Texts.
    for (const uint32_t s : stored) rows->rows.push_back(m_rows->rows[s]);
    return OverviewTablePtr(new OverviewTable(std::move(rows)));
}

OverviewTablePtr OverviewTable::FromLines(const std::vector<LineRecord>& records, const LineFilter& filter) {
    // The record count is an upper bound for the rows; the text size is not known here, so the
    // arena grows as lines are added.
    Builder builder(records.size(), 0);
    for (const LineRecord& record : records) {
        const LineView line = ViewOf(record);
        if (filter.Passes(line)) builder.Add(line);
    }
    return builder.Finish();
}

OverviewTablePtr OverviewTable::FromListing(std::string_view listing, const LineFilter& filter) {
    Builder builder(EstimateListingLines(listing), listing.size());
    ForEachListedLine(listing, [&](const LineView& line) {
        if (filter.Passes(line)) builder.Add(line);
    });
    return builder.Finish();
}

OverviewTablePtr OverviewTable::FromGbkListing(std::string_view gbkListing, const LineFilter& filter) {
    // The GBK size is only a starting capacity: a Chinese character takes two bytes in GBK but
    // usually three in UTF-8, so the arena may grow beyond it.
    Builder builder(EstimateListingLines(gbkListing), gbkListing.size());
    ForEachListedLineOfGbk(gbkListing, [&](const LineView& line) {
        if (filter.Passes(line)) builder.Add(line);
    });
    return builder.Finish();
}

OverviewTablePtr LoadOverviewTable(std::string_view listing, const LineFilter& filter) {
    // The table in line order lives until the sort returns; the renumbered result has its own rows
    // and keeps the shared texts alive.
    return SortOverviewTableAfterQuery(*OverviewTable::FromListing(listing, filter));
}

OverviewTablePtr LoadOverviewTableFromGbk(std::string_view gbkListing, const LineFilter& filter) {
    return SortOverviewTableAfterQuery(*OverviewTable::FromGbkListing(gbkListing, filter));
}

}  // namespace qmesh::overview
