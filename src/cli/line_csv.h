#pragma once
// Line tables for operators' scripts: the line listing as CSV or JSON, and CSV files of lines to create.
#include <nlohmann/json.hpp>
#include <istream>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/lines.h"
#include "formats/line_listing.h"

#include "protocol/line_type.h"

namespace qmesh::cli {

/// The LineRecord fields in declaration order, as CSV header cells and JSON keys.
const std::vector<std::string>& LineRecordFieldNames();

/// One record as a JSON object keyed by LineRecordFieldNames.
nlohmann::json LineRecordJson(const formats::LineRecord& record);

/// The records as a JSON array of LineRecordJson objects.
nlohmann::json LinesToJson(const std::vector<formats::LineRecord>& records);

/// Writes lines as they come, so that a listing of any size goes out without a copy of the whole table:
/// CSV is a header row of LineRecordFieldNames, then one row per line, rows ending in "\n" (a cell holding ",",
/// '"', a line break or leading/trailing blanks is quoted, with '"' doubled); JSON is an array with one object
/// per line (keys LineRecordFieldNames), one line of text per object.
class LineTableWriter {
public:
    enum class Format { Csv, Json };
    LineTableWriter(std::ostream& out, Format format);  // writes the header row or the array's opening
    ~LineTableWriter();                                 // finishes when Finish was not called
    LineTableWriter(const LineTableWriter&) = delete;
    LineTableWriter& operator=(const LineTableWriter&) = delete;

    void Write(const formats::LineView& line);
    void Finish();  // closes the JSON array and flushes

private:
    std::ostream& m_out;
    Format m_format;
    size_t m_rows = 0;
    bool m_finished = false;
};

/// The records as the CSV of LineTableWriter.
std::string LinesToCsv(const std::vector<formats::LineRecord>& records);

/// One record of a CSV text.
struct CsvRow {
    int line = 0;  // 1-based number of the physical line the record starts on
    std::vector<std::string> cells;
    std::string error;  // non-empty when the record is malformed; `cells` is then incomplete
};

/// The longest CSV record read: a longer one is refused with its line number, and the rest of it skipped unread.
inline constexpr size_t kMaxCsvRowBytes = 1u << 20;

/// Reads CSV records one at a time from a stream, under the rules of ParseCsv.
class CsvReader {
public:
    explicit CsvReader(std::istream& in);
    /// The next record; false at the end of the input.
    bool Next(CsvRow& row);

private:
    static constexpr int kEnd = std::char_traits<char>::eof();
    int Get();
    int Peek();

    std::streambuf* m_in;
    std::string m_pending;  // bytes read ahead while looking for a byte order mark
    size_t m_next = 0;
    int m_line = 1;
};

/// Splits CSV text (RFC 4180: "," between cells, quoted cells with "" for a quote and line breaks inside, rows
/// ending in "\n" or "\r\n"). A malformed record (a quote inside an unquoted cell, text after a closing quote,
/// an unterminated quote, more than kMaxCsvRowBytes) is returned with its error; reading resumes on the next
/// physical line. Blank lines
/// give no row. A leading UTF-8 byte order mark is skipped.
std::vector<CsvRow> ParseCsv(std::string_view text);

/// The column names of a lines-import file: the line-add arguments. node, user, password, type, days and
/// address are required; the others default as line-add's options do.
const std::vector<std::string>& LineImportColumns();

/// One data row of a lines-import file.
struct ImportRow {
    int line = 0;
    std::string error;  // non-empty: the row is malformed and is skipped
    commands::NewLine request;
};

/// The rows of a lines-import file.
struct LineImport {
    std::string error;  // non-empty when the header itself is unusable: then nothing is imported
    std::vector<ImportRow> rows;
};

/// Reads a lines-import CSV row by row: the header row when constructed, then one data row per Next.
class LineImportReader {
public:
    explicit LineImportReader(std::istream& in);
    /// Non-empty when the header is unusable: Next then gives nothing.
    const std::string& Error() const { return m_error; }
    /// The next data row (blank rows are skipped); false at the end.
    bool Next(ImportRow& row);

private:
    CsvReader m_csv;
    std::vector<std::string> m_columns;
    std::string m_error;
};

/// Reads a whole lines-import CSV: the first row names the columns (LineImportColumns; case is ignored and "_" reads
/// as "-"); every further row becomes a NewLine, or an error for that row alone. A non-empty pickup-code
/// column puts the line in pickup mode.
LineImport ReadLineImport(std::string_view csvText);

/// Line types as the operator writes them: "socks5" or "1", "http" or "2" (case ignored); nullopt for any other.
std::optional<protocol::LineType> ParseLineType(std::string_view text);

}  // namespace qmesh::cli
