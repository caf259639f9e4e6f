#pragma once
// The fuzz input as text, and a stop that libFuzzer reports as a crash when a checked property fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qmesh::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

inline void Require(bool property) {
    if (!property) __builtin_trap();
}

}  // namespace qmesh::fuzz
