/*
 * Splits text at a separator and joins it again; SplitTextCopy builds on SplitText and copies the
 * views it returns.
 */
#include "support/text.h"

namespace qmesh::support {

std::vector<std::string_view> SplitText(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    // An empty separator would match at the same place forever, so the text stays whole.
    if (separator.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // A separator at the very end leaves no empty last part; an empty text still gives one part.
            if (start < text.size() || parts.empty()) parts.push_back(text.substr(start));
            break;
        }
        // "a,,b," cut at "," gives "a", "", "b": the last cut leaves start at 5, the text's size.
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    return parts;
}

std::vector<std::string> SplitTextCopy(std::string_view text, std::string_view separator) {
    std::vector<std::string> out;
    for (auto part : SplitText(text, separator)) out.emplace_back(part);
    return out;
}

std::string JoinText(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Testing the index keeps the separator after an empty first part.
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace qmesh::support
