#pragma once
// The bound-lines text of a pickup code: one line per bound proxy line, each followed by "\r\n":
//   server entry ("manageAddress&nodeName") + "|" + ip + ":" + port + ":" + account + ":" + password
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::formats {

/// One well-formed line of the bound-lines text.
struct BoundLine {
    std::string server;  // the whole server text before "|"
    std::string ip;
    std::string port;
    std::string user;  // the account name
    std::string password;

    friend bool operator==(const BoundLine&, const BoundLine&) = default;
};

std::ostream& operator<<(std::ostream& out, const BoundLine& line);

/// The bound-lines text as read.
struct BoundLines {
    size_t total = 0;              // lines of the text (split at "\r\n"), malformed ones included
    std::vector<BoundLine> lines;  // the lines that split at "|" into exactly two parts and whose second
                                   // part splits at ":" into exactly four, in order
};

/// Reads a bound-lines text. Lines follow the split rule of support::SplitText: the "\r\n" after the last
/// line adds no line, and a malformed line counts in the total; an empty text has no lines (total 0).
BoundLines ParseBoundLines(std::string_view text);

/// The line server identifier of a bound line's server text: the second part when the text splits at "&"
/// into exactly two parts; nullopt otherwise (such a line cannot be deleted and is skipped).
std::optional<std::string> BoundLineNodeName(std::string_view server);

/// One line of the text, "\r\n" included: server + "|" + ip + ":" + port + ":" + user + ":" + password.
std::string BoundLineText(const BoundLine& line);

/// The whole text: BoundLineText of each line, in order.
std::string BuildBoundLinesText(const std::vector<BoundLine>& lines);

}  // namespace qmesh::formats
