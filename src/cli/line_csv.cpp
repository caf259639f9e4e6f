/*
 * Turns line records into CSV or JSON text, and CSV text into requests for new lines. On the way
 * out, two parallel member tables drive one writer that emits its opening when constructed, a row
 * per call and its closing once. On the way in, a byte-level CSV reader yields one record at a
 * time; the import reader takes the first record as the header, then matches each later record's
 * cells to it by position. A bad row carries its own error and reading goes on, while a bad header
 * stops the import before any row is given.
 */
#include "cli/line_csv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>

namespace qmesh::cli {
namespace {

using formats::LineRecord;

// Field names and members of LineRecord, in declaration order.
const std::vector<std::pair<std::string, std::string LineRecord::*>>& LineFields() {
    // The one source of the field names: the CSV header, the JSON keys and LineRecordJson draw on
    // it. A new field must also go into ViewFields at the same position.
    static const std::vector<std::pair<std::string, std::string LineRecord::*>> fields = {
        {"server", &LineRecord::server},       {"user", &LineRecord::user},
        {"password", &LineRecord::password},   {"enabled", &LineRecord::enabled},
        {"protocol", &LineRecord::protocol},   {"maxConnections", &LineRecord::maxConnections},
        {"upKbps", &LineRecord::upKbps},       {"downKbps", &LineRecord::downKbps},
        {"remark", &LineRecord::remark},       {"pickupCode", &LineRecord::pickupCode},
        {"address", &LineRecord::address},     {"project", &LineRecord::project},
        {"createdAt", &LineRecord::createdAt}, {"creator", &LineRecord::creator},
        {"expiresAt", &LineRecord::expiresAt},
    };
    return fields;
}

// The LineView members in the order of LineFields.
const std::vector<std::string_view formats::LineView::*>& ViewFields() {
    using formats::LineView;
    // Write pairs entry i here with name i of LineFields. Both member types are uniform, so a
    // swapped pair still compiles and puts values under the wrong heading.
    static const std::vector<std::string_view LineView::*> fields = {
        &LineView::server,         &LineView::user,       &LineView::password,   &LineView::enabled,
        &LineView::protocol,       &LineView::maxConnections, &LineView::upKbps, &LineView::downKbps,
        &LineView::remark,         &LineView::pickupCode, &LineView::address,    &LineView::project,
        &LineView::createdAt,      &LineView::creator,    &LineView::expiresAt,
    };
    return fields;
}

void WriteCsvCell(std::ostream& out, std::string_view text) {
    // An empty cell stays bare. The casts matter because std::isspace is undefined for negative
    // values, which UTF-8 bytes are where char is signed. Example: a"b,c goes out as "a""b,c".
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                          std::isspace(static_cast<unsigned char>(text.back()))));
    if (!quote) {
        out << text;
        return;
    }
    out << '"';
    for (char c : text) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

// A JSON string; plain ASCII goes out as it is, anything else through the JSON library (which also replaces
// invalid UTF-8, so that the output always parses).
void WriteJsonText(std::ostream& out, std::string_view text) {
    // Bytes from 0x80 up fail this test whether char is signed (negative, so below 0x20) or
    // unsigned (above 0x7F).
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out << '"' << text << '"';
        return;
    }
    out << nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Strips spaces and tabs only; line breaks inside a quoted cell stay.
std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The column name as written, normalised: trimmed, lower case, "_" read as "-".
std::string ColumnKey(std::string_view cell) {
    std::string key = Lower(Trim(cell));
    std::replace(key.begin(), key.end(), '_', '-');
    return key;
}

// The whole trimmed text must be a number that fits 32 bits: "12x", "" and "3000000000" all fail.
// std::from_chars takes no leading "+", hence the erase. After a failure *value may still have
// changed ("12x" stores 12), so use it only on true.
bool ParseInt(std::string_view text, int32_t* value) {
    std::string t = Trim(text);
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *value);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

// A blank cell reads as false, so an optional flag column may be left empty. An unknown word
// returns false and leaves *value untouched.
bool ParseFlag(std::string_view text, bool* value) {
    std::string t = Lower(Trim(text));
    if (t.empty() || t == "0" || t == "false" || t == "no") {
        *value = false;
    } else if (t == "1" || t == "true" || t == "yes") {
        *value = true;
    } else {
        return false;
    }
    return true;
}

// True for a row of bare commas such as ",,,", and also for a row with no cells at all.
bool IsBlank(const CsvRow& row) {
    return std::all_of(row.cells.begin(), row.cells.end(), [](const std::string& c) { return Trim(c).empty(); });
}

// Fills one field of the request from its cell; an error text for a cell that does not read.
std::string ApplyCell(const std::string& column, const std::string& cell, commands::NewLine& line) {
    // Text cells are stored exactly as read, blanks included; only type, days and apply-limits are
    // trimmed while parsing. A name added to LineImportColumns needs a branch here too, otherwise
    // its cells fall through to the end and are dropped without an error.
    if (column == "node") {
        line.nodeName = cell;
    } else if (column == "user") {
        line.user = cell;
    } else if (column == "password") {
        line.password = cell;
    } else if (column == "type") {
        const auto type = ParseLineType(cell);
        if (!type) return "type \"" + cell + "\" is neither socks5 nor http";
        line.lineType = *type;
    } else if (column == "days") {
        if (!ParseInt(cell, &line.days)) return "days \"" + cell + "\" is not a whole number";
    } else if (column == "remark") {
        line.remark = cell;
    } else if (column == "project") {
        line.project = cell;
    } else if (column == "address") {
        line.address = cell;
    } else if (column == "pickup-code") {
        line.pickupCode = cell;
        line.pickupMode = !cell.empty();
    } else if (column == "apply-limits") {
        if (!ParseFlag(cell, &line.applyLimits)) return "apply-limits \"" + cell + "\" is not true or false";
    } else if (column == "up-limit") {
        line.upLimit = cell;
    } else if (column == "down-limit") {
        line.downLimit = cell;
    } else if (column == "connection-limit") {
        line.connectionLimit = cell;
    }
    return {};
}

}  // namespace

const std::vector<std::string>& LineRecordFieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& field : LineFields()) out.push_back(field.first);
        return out;
    }();
    return names;
}

// nlohmann::json keeps object keys sorted, so the keys come out alphabetically here, whereas
// LineTableWriter writes them in LineFields order.
nlohmann::json LineRecordJson(const LineRecord& record) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, member] : LineFields()) object[name] = record.*member;
    return object;
}

nlohmann::json LinesToJson(const std::vector<LineRecord>& records) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& record : records) array.push_back(LineRecordJson(record));
    return array;
}

// Keeps a reference to the stream, which must outlive the writer because the destructor may still
// write to it.
LineTableWriter::LineTableWriter(std::ostream& out, Format format) : m_out(out), m_format(format) {
    if (m_format == Format::Json) {
        m_out << '[';
        return;
    }
    const auto& names = LineRecordFieldNames();
    for (size_t i = 0; i < names.size(); ++i) m_out << (i ? "," : "") << names[i];
    m_out << '\n';
}

LineTableWriter::~LineTableWriter() { Finish(); }

void LineTableWriter::Write(const formats::LineView& line) {
    const auto& names = LineRecordFieldNames();
    const auto& members = ViewFields();
    if (m_format == Format::Csv) {
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) m_out << ',';
            WriteCsvCell(m_out, line.*members[i]);
        }
        m_out << '\n';
        return;
    }
    // The separator goes before each object rather than after it, since the writer can't know
    // which line is last. m_rows is counted for JSON only; CSV rows return earlier.
    m_out << (m_rows ? ",\n  {" : "\n  {");
    for (size_t i = 0; i < members.size(); ++i) {
        m_out << (i ? ", \"" : "\"") << names[i] << "\": ";
        WriteJsonText(m_out, line.*members[i]);
    }
    m_out << '}';
    ++m_rows;
}

void LineTableWriter::Finish() {
    if (m_finished) return;
    // Set before the closing is written, so a later call, including the destructor's, adds no
    // second bracket. With no rows the output is "[]" and a line break. Write must not follow
    // Finish.
    m_finished = true;
    if (m_format == Format::Json) m_out << (m_rows ? "\n]\n" : "]\n");
    m_out.flush();
}

std::string LinesToCsv(const std::vector<LineRecord>& records) {
    std::ostringstream out;
    {
        // The inner scope ends the writer, and so finishes the output, before the text is taken
        // from the stream.
        LineTableWriter writer(out, LineTableWriter::Format::Csv);
        for (const auto& record : records) writer.Write(formats::ViewOf(record));
    }
    return out.str();
}

// Reads the stream's buffer directly, so the state flags of `in` don't show when the end is
// reached. The buffer must outlive the reader.
CsvReader::CsvReader(std::istream& in) : m_in(in.rdbuf()) {
    // A leading UTF-8 byte order mark is skipped; other first bytes are read again.
    for (int i = 0; i < 3 && m_in; ++i) {
        const int c = m_in->sbumpc();
        if (c == kEnd) break;
        m_pending += char(c);
    }
    if (m_pending == "\xEF\xBB\xBF") m_pending.clear();
}

int CsvReader::Get() {
    // The cast keeps byte 0xFF at 255, distinct from kEnd, which is negative. Bytes read ahead by
    // the constructor are served before the buffer.
    if (m_next < m_pending.size()) return static_cast<unsigned char>(m_pending[m_next++]);
    return m_in ? m_in->sbumpc() : kEnd;
}

// Looks without consuming; Next needs this one byte of lookahead to tell "" from a closing quote
// and "\r\n" from a lone "\r".
int CsvReader::Peek() {
    if (m_next < m_pending.size()) return static_cast<unsigned char>(m_pending[m_next]);
    return m_in ? m_in->sgetc() : kEnd;
}

bool CsvReader::Next(CsvRow& row) {
    for (;;) {
        // Tested before a row is begun, so a line break at the end of the input gives no extra
        // empty row.
        if (Peek() == kEnd) return false;
        // Callers pass the same row again, sometimes moved from, so old cells and errors must be
        // cleared first.
        row = CsvRow{};
        row.line = m_line;
        std::string cell;
        size_t rowBytes = 0;
        enum class State { CellStart, Unquoted, Quoted, AfterQuote } state = State::CellStart;
        for (;;) {
            const int c = Get();
            if (c != kEnd && ++rowBytes > kMaxCsvRowBytes) {
                // Refused, and the rest of it skipped unread, so a row without end costs no memory.
                row.error = "the row is longer than " + std::to_string(kMaxCsvRowBytes >> 20) + " MiB";
                std::vector<std::string>().swap(row.cells);
                // Starts with c, not a fresh Get: the byte over the limit may itself be the line
                // break, and reading on from there would swallow the next row.
                for (int skipped = c; skipped != kEnd && skipped != '\n'; skipped = Get()) {
                }
                ++m_line;
                break;
            }
            // A last row without a line break is accepted; only an open quote makes the end of
            // input an error.
            if (c == kEnd) {
                if (state == State::Quoted) row.error = "unterminated quote";
                row.cells.push_back(std::move(cell));
                break;
            }
            // A line break: "\n", "\r\n", or a lone "\r" at the very end.
            if (state != State::Quoted && (c == '\n' || (c == '\r' && (Peek() == '\n' || Peek() == kEnd)))) {
                if (c == '\r' && Peek() == '\n') Get();
                row.cells.push_back(std::move(cell));
                ++m_line;
                break;
            }
            switch (state) {
                case State::CellStart:
                case State::Unquoted:
                    if (c == ',') {
                        row.cells.push_back(std::move(cell));
                        // A moved-from string has unspecified contents, so it is cleared before
                        // the next cell collects text.
                        cell.clear();
                        state = State::CellStart;
                    } else if (c == '"' && state == State::CellStart) {
                        // Only a quote as the very first byte of a cell opens quoting; a blank
                        // before it makes the quote an error.
                        state = State::Quoted;
                    } else if (c == '"') {
                        row.error = "quote inside an unquoted cell";
                    } else {
                        cell += char(c);
                        state = State::Unquoted;
                    }
                    break;
                case State::Quoted:
                    // A doubled quote stands for one and the cell goes on: "a""b" reads as a"b.
                    if (c == '"' && Peek() == '"') {
                        Get();
                        cell += '"';
                    } else if (c == '"') {
                        state = State::AfterQuote;
                    } else {
                        // Line breaks inside quotes belong to the cell but still advance the
                        // count, so the numbers of later rows match the physical lines.
                        if (c == '\n') ++m_line;
                        cell += char(c);
                    }
                    break;
                case State::AfterQuote:
                    if (c == ',') {
                        row.cells.push_back(std::move(cell));
                        cell.clear();
                        state = State::CellStart;
                    } else {
                        row.error = "text after a closing quote";
                    }
                    break;
            }
            if (!row.error.empty()) {
                // Resume on the next physical line.
                for (int skipped = Get(); skipped != kEnd && skipped != '\n'; skipped = Get()) {
                }
                ++m_line;
                break;
            }
        }
        // A line holding only "" looks the same as an empty one here and is skipped too. A line of
        // blanks is returned, and LineImportReader drops it through IsBlank.
        if (row.error.empty() && row.cells.size() == 1 && row.cells[0].empty()) continue;  // blank line
        return true;
    }
}

std::vector<CsvRow> ParseCsv(std::string_view text) {
    std::istringstream in{std::string(text)};
    CsvReader reader(in);
    std::vector<CsvRow> rows;
    for (CsvRow row; reader.Next(row);) rows.push_back(std::move(row));
    return rows;
}

const std::vector<std::string>& LineImportColumns() {
    static const std::vector<std::string> columns = {
        "node",    "user",        "password",     "type",     "days",       "remark",          "project",
        "address", "pickup-code", "apply-limits", "up-limit", "down-limit", "connection-limit"};
    return columns;
}

LineImportReader::LineImportReader(std::istream& in) : m_csv(in) {
    static const std::vector<std::string> required = {"node", "user", "password", "type", "days", "address"};
    CsvRow header;
    if (!m_csv.Next(header)) {
        m_error = "no header row";
        return;
    }
    if (!header.error.empty()) {
        m_error = "line " + std::to_string(header.line) + ": header: " + header.error;
        return;
    }
    for (const auto& cell : header.cells) {
        // Matching is done on the normalised key: "Pickup_Code" becomes "pickup-code", and
        // "Up_Limit" beside "up-limit" counts as a repeat. An unknown name is refused, including
        // the empty one left by a trailing comma.
        std::string key = ColumnKey(cell);
        const auto& known = LineImportColumns();
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            m_error = "unknown column \"" + cell + "\"";
            return;
        }
        if (std::find(m_columns.begin(), m_columns.end(), key) != m_columns.end()) {
            m_error = "column \"" + key + "\" appears twice";
            return;
        }
        // The index in m_columns is the cell index in every data row, so columns may come in any
        // order.
        m_columns.push_back(key);
    }
    for (const auto& name : required) {
        if (std::find(m_columns.begin(), m_columns.end(), name) == m_columns.end()) {
            m_error = "missing column \"" + name + "\"";
            return;
        }
    }
}

bool LineImportReader::Next(ImportRow& item) {
    if (!m_error.empty()) return false;
    CsvRow row;
    while (m_csv.Next(row)) {
        item = ImportRow{};
        item.line = row.line;
        // These values stand only where the column is absent; a column that is present overwrites
        // them, even with an empty cell.
        item.request.upLimit = item.request.downLimit = item.request.connectionLimit = "-1";
        // The error is tested before blankness: an overlong row comes back with no cells, which
        // IsBlank would take for a blank row and drop silently.
        if (!row.error.empty()) {
            item.error = row.error;
        } else if (IsBlank(row)) {
            continue;
        } else if (row.cells.size() != m_columns.size()) {
            item.error =
                "expected " + std::to_string(m_columns.size()) + " cells, found " + std::to_string(row.cells.size());
        } else {
            // Stops at the first cell that doesn't read, so a row reports one error and its
            // request may be half filled. Such a row is still returned with true; callers must
            // check item.error.
            for (size_t c = 0; c < m_columns.size() && item.error.empty(); ++c) {
                item.error = ApplyCell(m_columns[c], row.cells[c], item.request);
            }
        }
        return true;
    }
    return false;
}

LineImport ReadLineImport(std::string_view csvText) {
    std::istringstream in{std::string(csvText)};
    LineImportReader reader(in);
    LineImport out;
    out.error = reader.Error();
    // With an unusable header the first Next returns false, which leaves rows empty beside the
    // error.
    for (ImportRow row; reader.Next(row);) out.rows.push_back(std::move(row));
    return out;
}

std::optional<protocol::LineType> ParseLineType(std::string_view text) {
    // Any other text, including an empty cell, gives nullopt, which ApplyCell turns into the row's
    // error.
    std::string t = Lower(Trim(text));
    if (t == "socks5" || t == "1") return protocol::LineType::Socks5;
    if (t == "http" || t == "2") return protocol::LineType::Http;
    return std::nullopt;
}

}  // namespace qmesh::cli
