/*
 * Checks a typed limit strictly and words the message for a field that fails the check.
 */
#include "generation/limit_fields.h"

#include <charconv>
#include <limits>

namespace qmesh::generation {

std::optional<int32_t> ParseLimit(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    int64_t value = 0;
    // from_chars stops at the first character it cannot use: "1.5" gives 1 with end at the dot, so
    // the end check refuses it.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < -1 || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string LimitRefusal(std::string_view fieldName) { return std::string(fieldName) + "必须是-1或更大的整数"; }

}  // namespace qmesh::generation
