/*
 * Reads INI text into one flat map keyed "section.key" and answers lookups from it, with an
 * environment variable checked first at each lookup rather than at load time. Load picks the file
 * and hands its text to LoadText; Get joins the two sources, and GetInt builds on Get.
 * ParseHostPort and HexToBytes stand apart from the settings and leave their outputs untouched
 * when they fail.
 */
#include "support/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qmesh::support {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string Upper(std::string s) {
    // The unsigned char parameter keeps bytes above 127 from reaching toupper as negative values,
    // which is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

}  // namespace

std::string Settings::DefaultPath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/qmesh/qmesh.ini";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/qmesh/qmesh.ini";
    return "qmesh.ini";
}

bool Settings::Load(const std::string& path, std::string* error) {
    std::string file = path;
    // Tells a file asked for by argument or QMESH_CONFIG from the default one, which may be
    // absent.
    bool named = !file.empty();
    if (!named) {
        if (const char* env = std::getenv("QMESH_CONFIG"); env && *env) {
            file = env;
            named = true;
        } else {
            file = DefaultPath();
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (!named) return true;
        if (error) *error = "cannot read settings file " + file;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!LoadText(text.str(), error)) {
        if (error) *error = file + ": " + *error;
        return false;
    }
    return true;
}

// Entries add to or replace those already in the map, and a malformed line leaves the ones before
// it stored.
bool Settings::LoadText(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string line, section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                if (error) *error = "line " + std::to_string(number) + ": unterminated section";
                return false;
            }
            // A lone "[" has failed the check above, so the size is at least 2 here.
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty()) {
            if (error) *error = "line " + std::to_string(number) + ": expected key = value inside a section";
            return false;
        }
        // Only the first "=" splits, so "url = a=b" stores "a=b"; a repeated key keeps its last
        // value.
        m_values[section + "." + Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return true;
}

std::string Settings::Get(const std::string& section, const std::string& key, const std::string& fallback) const {
    std::string env = "QMESH_" + Upper(section) + "_" + Upper(key);
    // A variable that is set but empty still wins over the file.
    if (const char* v = std::getenv(env.c_str()); v) return v;
    auto it = m_values.find(section + "." + key);
    return it == m_values.end() ? fallback : it->second;
}

int Settings::GetInt(const std::string& section, const std::string& key, int fallback) const {
    std::string v = Get(section, key, "");
    if (v.empty()) return fallback;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // Trailing characters make the whole value invalid: "12ms" gives the fallback, not 12.
    if (*end != '\0' || n < INT32_MIN || n > INT32_MAX) return fallback;
    return static_cast<int>(n);
}

// Overrides what the file gave, but Get still prefers the environment variable.
void Settings::Set(const std::string& section, const std::string& key, const std::string& value) {
    m_values[section + "." + key] = value;
}

bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string p = text.substr(colon + 1);
    // At most five digits keep stol from throwing; "99999" passes here and fails the range check
    // below.
    if (p.size() > 5 || !std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
    long n = std::stol(p);
    if (n < 0 || n > 65535) return false;
    std::string name = text.substr(0, colon);
    if (name.front() == '[') {
        // An IPv6 address in brackets ("[::1]:8883"), as in URLs: the colons inside are the address's own.
        if (name.size() < 3 || name.back() != ']' || name.find_first_of("[]", 1) != name.size() - 1) return false;
        name = name.substr(1, name.size() - 2);
    } else if (name.find_first_of(":[]") != std::string::npos) {
        return false;  // an IPv6 address without brackets cannot tell its port apart
    }
    *host = std::move(name);
    *port = static_cast<uint16_t>(n);
    return true;
}

bool HexToBytes(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2) return false;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        // stoi throws on a non-hex character, so isxdigit decides first; "1B" gives 1 and 11,
        // hence 27.
        int hi = std::isxdigit(static_cast<unsigned char>(hex[i])) ? std::stoi(hex.substr(i, 1), nullptr, 16) : -1;
        int lo = std::isxdigit(static_cast<unsigned char>(hex[i + 1])) ? std::stoi(hex.substr(i + 1, 1), nullptr, 16) : -1;
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    *bytes = std::move(out);
    return true;
}

std::string BytesToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // unsigned char keeps the shifted value in 0..15: byte 0xC3 gives "c3".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace qmesh::support
