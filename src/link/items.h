#pragma once
// The item list: the ordered array of byte strings that every request and structured answer is made of,
// its serialized form (magic, CRC-32, count, lengths, data) and the item encodings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::link {

using Bytes = std::string;
using ItemList = std::vector<Bytes>;

inline constexpr uint32_t kItemListMagic = 0x3D40E790;

/// Serializes a list: magic, CRC-32 of what follows, count, the lengths, then the items' bytes. Never fails.
Bytes SerializeItems(const ItemList& items);

/// Parses a serialized list. Returns false, with `items` empty, on a short input, a wrong magic or CRC, or a
/// count below 1. Lengths that run past the end yield short items; negative lengths yield empty items.
[[nodiscard]] bool ParseItems(std::string_view bytes, ItemList& items);
/// As ParseItems, but also false when the count is above `maxItems`: a receiver that knows how many items it can
/// use refuses a longer table before anything is reserved for it.
[[nodiscard]] bool ParseItems(std::string_view bytes, ItemList& items, size_t maxItems);

/// Item writers. Texts are given in UTF-8 and travel as GBK.
Bytes TextItem(std::string_view utf8);
Bytes IntItem(int32_t value);
Bytes RealItem(double value);
Bytes BoolItem(bool value);
Bytes DateTimeItem(double oleDate);

/// Item readers; they never fail. Texts end at the first zero byte and come back as UTF-8; numbers read
/// their first 4 or 8 bytes, a shorter item being zero-filled.
std::string ItemText(std::string_view item);
int32_t ItemInt(std::string_view item);
double ItemReal(std::string_view item);
bool ItemBool(std::string_view item);
/// A date-time as an OLE automation date, clamped to 100-01-01 .. 9999-12-31.
double ItemDateTime(std::string_view item);

/// The raw GBK bytes of a text item up to its first zero byte (for byte-exact comparisons).
std::string_view ItemTextBytes(std::string_view item);

}  // namespace qmesh::link
