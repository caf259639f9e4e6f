#pragma once
// Checks on texts that the server writes into its own formats, so that no stored value can break a listing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qmesh::central {

/// A whole decimal integer text ("-1", "8080"); nullopt for anything else, blanks included.
std::optional<int64_t> ParseDecimal(std::string_view text);

/// True when the text holds one of the separators of the server listing, the line listing, the bound-lines
/// text or the server-array answer, or a line break. Such a text cannot be stored in a field of those formats.
bool BreaksListings(std::string_view text);

/// True for a dotted IPv4 address.
bool IsIpv4(std::string_view text);

}  // namespace qmesh::central
