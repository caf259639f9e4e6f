#pragma once
// Bytes from the kernel's cryptographic random source, for keys, nonces, salts and tokens.
#include <cstddef>

namespace qmesh::support {

/// Fills `size` bytes; false only when the kernel gives none (never falls back to a weaker source).
[[nodiscard]] bool FillRandomBytes(void* data, size_t size);

}  // namespace qmesh::support
