/*
 * Linear searches over combo box texts; list order decides which hit comes first, not how close
 * the match is.
 */
#include "servers/search_rules.h"

namespace qmesh::servers {

std::vector<NodeMatch> FindNodes(const std::vector<std::string>& items, std::string_view text) {
    std::vector<NodeMatch> matches;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].find(text) != std::string::npos) matches.push_back({items[i], static_cast<int>(i)});
    }
    return matches;
}

int FindProject(const std::vector<std::string>& items, std::string_view text, bool fuzzy) {
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        // With the items "ab" and "abc" and the text "abc", fuzzy returns 0, since the text
        // contains "ab"; exact returns 1.
        const bool matches =
            fuzzy ? item.find(text) != std::string::npos || text.find(item) != std::string_view::npos : item == text;
        if (matches) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace qmesh::servers
