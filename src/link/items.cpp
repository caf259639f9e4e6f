/*
 * Packs a list of byte strings into one checksummed block, reads such a block back, and converts
 * single items to and from text, numbers, flags and dates. A block holds the magic, a CRC, the
 * item count, a table of lengths and then the items' bytes end to end. Reading is strict about the
 * header but lenient about the lengths, which are cut to the bytes present.
 */
#include "link/items.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/text.h"

namespace qmesh::link {
namespace {

constexpr size_t kInitialBuffer = 10240;

void PutU32(Bytes& out, uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    out.append(b, 4);
}

uint32_t GetU32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit an
    // int.
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

uint32_t Crc32(std::string_view data) {
    // zlib's crc32 takes a uInt length; feed large inputs in pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        left -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// Reads up to `width` little-endian bytes of `item` into a zero-filled buffer.
template <typename T>
T ReadZeroFilled(std::string_view item) {
    // A short item reads as if padded with zeros and a long one is cut: on a little-endian machine
    // the bytes 01 02 read as the int32 513.
    unsigned char buf[sizeof(T)] = {};
    // An empty view may have no data at all, which memcpy must not be given even for no bytes.
    if (!item.empty()) std::memcpy(buf, item.data(), std::min(item.size(), sizeof(T)));
    T value;
    std::memcpy(&value, buf, sizeof(T));
    return value;
}

}  // namespace

Bytes SerializeItems(const ItemList& items) {
    size_t dataSize = 0;
    for (const auto& item : items) dataSize += item.size();
    Bytes out;
    out.reserve(std::max(kInitialBuffer, 12 + 4 * items.size() + dataSize));
    PutU32(out, kItemListMagic);
    PutU32(out, 0);  // CRC, filled in below
    PutU32(out, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) PutU32(out, static_cast<uint32_t>(item.size()));
    for (const auto& item : items) out += item;
    // Taken once count, table and data are in place; it starts at offset 8 because the CRC field
    // can't cover itself, and ParseItems hashes the same range.
    uint32_t crc = Crc32(std::string_view(out).substr(8));
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(crc >> (8 * i));
    return out;
}

bool ParseItems(std::string_view bytes, ItemList& items) { return ParseItems(bytes, items, SIZE_MAX); }

bool ParseItems(std::string_view bytes, ItemList& items, size_t maxItems) {
    // Cleared before any check, so a refused block leaves the list empty.
    items.clear();
    if (bytes.size() < 12) return false;
    if (GetU32(bytes.data()) != kItemListMagic) return false;
    if (GetU32(bytes.data() + 4) != Crc32(bytes.substr(8))) return false;
    int32_t n = static_cast<int32_t>(GetU32(bytes.data() + 8));
    // A count with its top bit set turns negative here and is refused, as is zero.
    if (n <= 0 || static_cast<uint64_t>(n) > maxItems) return false;
    // The length table must fit, else the count is a lie; this also bounds what we allocate.
    if (static_cast<uint64_t>(n) > (bytes.size() - 12) / 4) return false;
    size_t dataStart = 12 + 4 * static_cast<size_t>(n);
    size_t dataEnd = bytes.size();
    items.reserve(n);
    int64_t pos = static_cast<int64_t>(dataStart);
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = static_cast<int32_t>(GetU32(bytes.data() + 12 + 4 * i));
        // A negative length moves the position back, perhaps into the table, hence the lower
        // bound.
        if (len <= 0 || pos >= static_cast<int64_t>(dataEnd) || pos < static_cast<int64_t>(dataStart)) {
            items.emplace_back();
        } else {
            int64_t end = std::min<int64_t>(pos + len, static_cast<int64_t>(dataEnd));
            items.emplace_back(bytes.substr(static_cast<size_t>(pos), static_cast<size_t>(end - pos)));
        }
        // Advances by the stated length, not the bytes taken: a length of 10 with 4 bytes left
        // yields those 4, and a following positive length yields an empty item.
        pos += len;
    }
    return true;
}

Bytes TextItem(std::string_view utf8) { return support::Utf8ToGbk(utf8); }

Bytes IntItem(int32_t value) {
    Bytes out;
    PutU32(out, static_cast<uint32_t>(value));
    return out;
}

Bytes RealItem(double value) {
    Bytes out(8, '\0');
    std::memcpy(out.data(), &value, 8);
    return out;
}

Bytes BoolItem(bool value) { return IntItem(value ? 1 : 0); }

Bytes DateTimeItem(double oleDate) { return RealItem(oleDate); }

// The result points into the item's own bytes, so it must not outlive them.
std::string_view ItemTextBytes(std::string_view item) {
    size_t zero = item.find('\0');
    return zero == std::string_view::npos ? item : item.substr(0, zero);
}

std::string ItemText(std::string_view item) { return support::GbkToUtf8(ItemTextBytes(item)); }

int32_t ItemInt(std::string_view item) { return ReadZeroFilled<int32_t>(item); }

double ItemReal(std::string_view item) { return ReadZeroFilled<double>(item); }

bool ItemBool(std::string_view item) { return ItemInt(item) != 0; }

double ItemDateTime(std::string_view item) {
    double v = ItemReal(item);
    // NaN compares false with both bounds, so clamp would let it through.
    if (v != v) return -657434.0;  // NaN: no date at all, read as the earliest one
    return std::clamp(v, -657434.0, 2958465.0);
}

}  // namespace qmesh::link
