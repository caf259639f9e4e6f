#pragma once
// The two searches of the 线路添加 page over the texts of a combo box: the node search and the project search.
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::servers {

/// One hit of the node search: the item text and its index in the searched list.
struct NodeMatch {
    std::string text;
    int index = 0;

    friend bool operator==(const NodeMatch&, const NodeMatch&) = default;
};

/// The items that contain `text` (case-sensitive substring), in list order, item 0 included.
std::vector<NodeMatch> FindNodes(const std::vector<std::string>& items, std::string_view text);

/// The index of the first project item matching `text`, or -1. Without `fuzzy` an item matches when it equals the
/// text; with it, also when it contains the text or the text contains it. Case-sensitive.
int FindProject(const std::vector<std::string>& items, std::string_view text, bool fuzzy);

}  // namespace qmesh::servers
