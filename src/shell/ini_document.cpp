/*
 * Holds an INI text as a list of raw lines, so that lines nobody changes are written back as they
 * came, apart from their line ends. Parse fills the list, Value and SetValue find a section header
 * and scan on to the next one, and Serialize joins the list again. No index is kept: each lookup
 * classifies the lines afresh, so an insertion leaves no stale positions. The escape functions
 * stand apart; a caller that wants line breaks kept escapes before SetValue and unescapes after
 * Value.
 */
#include "shell/ini_document.h"

#include <algorithm>

namespace qmesh::shell {

std::string EscapeLineBreaks(std::string_view text) {
    std::string value;
    value.reserve(text.size());
    for (char c : text) {
        // The backslash itself must be doubled, or a text holding a backslash followed by n would
        // read back as a line break.
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '\r') {
            value += "\\r";
        } else if (c == '\n') {
            value += "\\n";
        } else {
            value += c;
        }
    }
    return value;
}

std::string UnescapeLineBreaks(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char next = i + 1 < value.size() ? value[i + 1] : '\0';
        if (value[i] == '\\' && (next == '\\' || next == 'r' || next == 'n')) {
            text += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
            // Skipping the second character keeps pairs from overlapping: a doubled backslash
            // followed by n gives one backslash and the letter n, not a line break.
            ++i;
        } else {
            text += value[i];
        }
    }
    return text;
}

namespace {

constexpr size_t npos = std::string::npos;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The name of a "[name]" line, or nullopt when the line is no section header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    // The last bracket closes the name, so "[a]b]" names "a]b", and text after it, as in "[a] x",
    // is ignored.
    size_t close = line.rfind(']');
    if (close == npos || close == 0) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

// The key of a "key=value" line, or nullopt (comments and lines without "=").
std::optional<std::string_view> KeyOf(std::string_view line) {
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return std::nullopt;
    size_t equals = line.find('=');
    if (equals == npos) return std::nullopt;
    return Trim(line.substr(0, equals));
}

std::string OnOneLine(std::string_view text) {
    std::string result(text);
    // Each character is replaced on its own, so CR LF becomes two blanks.
    std::replace_if(
        result.begin(), result.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return result;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument document;
    size_t start = 0;
    // A final line end adds no empty line, so repeated loading and saving does not grow the text.
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        document.m_lines.emplace_back(line);
        start = end + 1;
    }
    return document;
}

size_t IniDocument::FindSection(std::string_view section) const {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::optional<std::string_view> name = SectionName(m_lines[i]);
        if (name && EqualsNoCase(*name, Trim(section))) return i;
    }
    return npos;
}

std::optional<std::string> IniDocument::Value(std::string_view section, std::string_view key) const {
    size_t header = FindSection(section);
    if (header == npos) return std::nullopt;
    for (size_t i = header + 1; i < m_lines.size() && !SectionName(m_lines[i]); ++i) {
        std::optional<std::string_view> name = KeyOf(m_lines[i]);
        // Only the key is trimmed; blanks after the equals sign belong to the value.
        if (name && EqualsNoCase(*name, Trim(key))) return m_lines[i].substr(m_lines[i].find('=') + 1);
    }
    return std::nullopt;
}

void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = OnOneLine(Trim(key)) + "=" + OnOneLine(value);
    size_t header = FindSection(section);
    if (header == npos) {
        // Sets a new section off with a blank line, unless the document is empty or already ends
        // in one.
        if (!m_lines.empty() && !Trim(m_lines.back()).empty()) m_lines.emplace_back();
        m_lines.push_back("[" + OnOneLine(Trim(section)) + "]");
        m_lines.push_back(std::move(line));
        return;
    }
    size_t insertAt = header + 1;
    for (size_t i = header + 1; i < m_lines.size() && !SectionName(m_lines[i]); ++i) {
        std::optional<std::string_view> name = KeyOf(m_lines[i]);
        if (name && EqualsNoCase(*name, Trim(key))) {
            m_lines[i] = std::move(line);
            return;
        }
        // Passes entries and comments but not blank lines: with the header at 3, entries at 4 and
        // 5 and a blank at 6, the new line goes in at 6, ahead of the blank.
        if (!Trim(m_lines[i]).empty()) insertAt = i + 1;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

std::string IniDocument::Serialize() const {
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

}  // namespace qmesh::shell
