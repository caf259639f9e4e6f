#pragma once
// The connection and bandwidth limits of new lines, as the operator types them: checked before anything is sent,
// so that a typing error is named instead of failing every row on the server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmesh::generation {

/// A limit: a whole number from -1 (no limit) up to the largest 32-bit integer, blanks around it allowed.
/// nullopt for anything else: "abc", "1.5", "+5", "-2", 99999999999 (refused, not clamped).
std::optional<int32_t> ParseLimit(std::string_view text);

/// The refusal of a limit field, named as the page shows it: "连接数限制必须是-1或更大的整数".
std::string LimitRefusal(std::string_view fieldName);

}  // namespace qmesh::generation
