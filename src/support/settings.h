#pragma once
// The one INI settings file shared by the console, qmeshctl and qmesh-central.
// Lookup order for a key: environment variable QMESH_<SECTION>_<KEY>, then the file, then the built-in default.
#include <cstdint>
#include <map>
#include <string>

namespace qmesh::support {

class Settings {
public:
    /// Reads `path` when given, else $QMESH_CONFIG, else qmesh.ini in the per-user config directory.
    /// A missing default file is not an error; a missing named file or a malformed line is.
    [[nodiscard]] bool Load(const std::string& path, std::string* error);

    /// Parses INI text ("[section]", "key = value", ";" or "#" comments).
    [[nodiscard]] bool LoadText(const std::string& text, std::string* error);

    std::string Get(const std::string& section, const std::string& key, const std::string& fallback) const;
    int GetInt(const std::string& section, const std::string& key, int fallback) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);

    /// Where the file is looked for when no path is given.
    static std::string DefaultPath();

private:
    std::map<std::string, std::string> m_values;  // "section.key" -> value
};

/// Splits "HOST:PORT" or "[IPV6]:PORT" (the --server option; the brackets are not kept). Returns false on a
/// malformed text, an IPv6 address without brackets among them.
[[nodiscard]] bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port);

/// Decodes a hex text ("0a1B..") into bytes. Returns false on odd length or a non-hex character.
[[nodiscard]] bool HexToBytes(const std::string& hex, std::string* bytes);
std::string BytesToHex(const std::string& bytes);

}  // namespace qmesh::support
