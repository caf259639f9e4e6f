#pragma once
// The two kinds of proxy line, as every request and listing carries them.
#include <cstdint>
#include <optional>

namespace qmesh::protocol {

enum class LineType : int32_t { Socks5 = 1, Http = 2 };

/// The line type of "通讯_修改线路信息" that leaves a line's type as it is.
inline constexpr int32_t kLineTypeUnchanged = 0;

/// The line type a number on the wire stands for; nullopt for any other number.
constexpr std::optional<LineType> LineTypeFromWire(int32_t value) {
    if (value == static_cast<int32_t>(LineType::Socks5)) return LineType::Socks5;
    if (value == static_cast<int32_t>(LineType::Http)) return LineType::Http;
    return std::nullopt;
}

constexpr int32_t WireValue(LineType type) { return static_cast<int32_t>(type); }

}  // namespace qmesh::protocol
