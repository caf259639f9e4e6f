/*
 * Turns the server range into tree roots with their entry IPs, and turns the tree's checked nodes
 * back into a set of IPs. Both functions work on plain values and keep no state between calls.
 */
#include "generation/candidate_tree.h"

#include "support/text.h"

namespace qmesh::generation {

std::vector<CandidateServer> BuildCandidateTree(const std::vector<std::string>& serverItems, int selected,
                                                const std::vector<formats::ServerRecord>& records) {
    std::vector<CandidateServer> roots;
    for (size_t i = 0; i < serverItems.size(); ++i) {
        // With 0 chosen, items 1 and up are taken; with 2 chosen, item 2 alone; with -1 both
        // conditions are false and nothing is taken.
        const bool taken = selected == 0 ? i != 0 : selected > 0 && static_cast<size_t>(selected) == i;
        if (!taken) continue;
        const auto parts = support::SplitText(serverItems[i], "&");
        if (parts.size() != 2) continue;
        for (const auto& record : records) {
            if (record.nodeName != parts[1]) continue;
            roots.push_back({formats::ServerEntry(record), record.entryIps});
            break;
        }
    }
    return roots;
}

CheckedCandidates ReadCheckedCandidates(const std::vector<CandidateNode>& nodes) {
    CheckedCandidates checked;
    for (const auto& node : nodes) {
        if (!node.checked) continue;
        checked.any = true;
        if (!node.text.empty() && node.text.find('&') == std::string::npos) checked.ips.insert(node.text);
    }
    return checked;
}

}  // namespace qmesh::generation
