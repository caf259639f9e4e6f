#pragma once
// A small INI document over raw bytes, for the saved form state (GBK on disk). It keeps every line it does
// not change, so saving one section leaves the others as they were. Works on bytes: in GBK no byte of a
// two-byte character can be "=", "[" at the start of a line, or a line end, so the structure reads safely.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::shell {

/// A multi-line text as one INI value: a backslash becomes two, CR the two characters \r and LF \n, so the
/// value stays on its line.
std::string EscapeLineBreaks(std::string_view text);
/// The inverse of EscapeLineBreaks. Any other backslash pair, and a backslash at the end, stay as they are, so a
/// value written without escapes reads back unchanged unless it holds one of the three pairs.
std::string UnescapeLineBreaks(std::string_view value);

class IniDocument {
public:
    /// Splits `bytes` into lines ("\n" or "\r\n"). Every text is accepted; lines that are neither a section
    /// header ("[name]") nor "key=value" are kept as they are and otherwise ignored.
    static IniDocument Parse(std::string_view bytes);

    /// The value of `key` in the first section named `section` (names compare ASCII case-insensitively,
    /// surrounding blanks ignored); the value is everything after the first "=". nullopt when either is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

    /// Replaces the key's line, or adds it after the section's last entry, or adds the section at the end.
    /// Line breaks in `value` become blanks so the value stays on its line.
    void SetValue(std::string_view section, std::string_view key, std::string_view value);

    /// The document with "\r\n" after every line.
    std::string Serialize() const;

private:
    // Index of the header line of `section`, or npos.
    size_t FindSection(std::string_view section) const;
    std::vector<std::string> m_lines;
};

}  // namespace qmesh::shell
