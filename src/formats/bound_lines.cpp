/*
 * Converts between the bound-lines text of a pickup code and BoundLine records, and picks the node
 * name out of a server text. Reading and writing use the same separators, so a change to one must
 * be made in the other.
 */
#include "formats/bound_lines.h"

#include <ostream>

#include "support/text.h"

namespace qmesh::formats {

std::ostream& operator<<(std::ostream& out, const BoundLine& l) {
    return out << "BoundLine{server=\"" << l.server << "\", ip=\"" << l.ip << "\", port=\"" << l.port << "\", user=\""
               << l.user << "\", password=\"" << l.password << "\"}";
}

BoundLines ParseBoundLines(std::string_view text) {
    BoundLines result;
    if (text.empty()) return result;  // no lines at all, not one malformed line
    for (std::string_view line : support::SplitText(text, "\r\n")) {
        // Counted before the shape checks, so total minus lines.size() is the number of malformed
        // lines.
        ++result.total;
        const auto halves = support::SplitText(line, "|");
        if (halves.size() != 2) continue;
        const auto address = support::SplitText(halves[1], ":");
        // A ":" inside the password gives five parts, and an empty password at the end gives
        // three; either way the line is counted but not kept.
        if (address.size() != 4) continue;
        result.lines.push_back({std::string(halves[0]), std::string(address[0]), std::string(address[1]),
                                std::string(address[2]), std::string(address[3])});
    }
    return result;
}

std::optional<std::string> BoundLineNodeName(std::string_view server) {
    const auto parts = support::SplitText(server, "&");
    if (parts.size() != 2) return std::nullopt;
    return std::string(parts[1]);
}

std::string BoundLineText(const BoundLine& l) {
    std::string out;
    // Fields are written as they are, with no escaping of separators.
    out.append(l.server).append("|").append(l.ip).append(":").append(l.port).append(":");
    out.append(l.user).append(":").append(l.password).append("\r\n");
    return out;
}

std::string BuildBoundLinesText(const std::vector<BoundLine>& lines) {
    std::string out;
    for (const auto& l : lines) out += BoundLineText(l);
    return out;
}

}  // namespace qmesh::formats
