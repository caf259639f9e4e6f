#pragma once
// The content of the candidate IP tree (树型框1) as plain data: which servers of the range become roots with
// their entry IPs beneath, and what the checked nodes mean for the preview.
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/server_listing.h"

namespace qmesh::generation {

/// One root of the tree: the server entry and the server's entry IPs in record order.
struct CandidateServer {
    std::string entry;
    std::vector<std::string> ips;

    friend bool operator==(const CandidateServer&, const CandidateServer&) = default;
};

/// The roots for the items of 线路添加_服务器列表 (item 0 "所有服务器") with `selected` chosen: every item but 0
/// when 0 is chosen, the chosen item alone otherwise, nothing with no choice (-1). An item that does not split
/// at "&" into exactly two parts, or whose node name is in no record, adds nothing; else the first record with
/// that node name gives the root.
std::vector<CandidateServer> BuildCandidateTree(const std::vector<std::string>& serverItems, int selected,
                                                const std::vector<formats::ServerRecord>& records);

/// One node of the tree as CheckedCandidateIps reads it.
struct CandidateNode {
    std::string text;
    bool checked = false;
};

/// CheckedCandidateIps: the flag is set when any node is checked; the set holds the checked nodes' texts that
/// are not empty and hold no "&" (the IPs; checked roots add nothing).
struct CheckedCandidates {
    bool any = false;
    std::unordered_set<std::string> ips;
};
CheckedCandidates ReadCheckedCandidates(const std::vector<CandidateNode>& nodes);

}  // namespace qmesh::generation
