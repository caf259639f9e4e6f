#pragma once
// PACK framing: every packet is a 4-byte little-endian header word (low 22 bits body length, high 10 bits a
// flag, 0 here) followed by the body. The socket code only feeds bytes in; this part is pure.
#include <cstdint>
#include <string_view>
#include <vector>

#include "link/items.h"

namespace qmesh::link {

inline constexpr uint32_t kMaxPackBody = 0x3FFFFF;

/// The header word for a body of `length` bytes (1 .. kMaxPackBody).
Bytes PackHeader(uint32_t length);

/// Cuts a byte stream into packet bodies.
class PackDecoder {
public:
    explicit PackDecoder(uint32_t maxBody = kMaxPackBody) : m_maxBody(maxBody) {}

    /// Appends the bodies completed by `data` to `bodies`. False on a framing error (a body length of 0 or
    /// above the maximum); the connection must then be closed and the decoder not fed again.
    [[nodiscard]] bool Feed(std::string_view data, std::vector<Bytes>& bodies);
    /// Changes the largest body accepted from the next header on.
    void SetMaxBody(uint32_t maxBody) { m_maxBody = maxBody; }
    /// Whether part of a packet (its header or body so far) waits for the rest.
    bool InPacket() const { return !m_buffer.empty(); }
    /// The memory held for the unfinished packet (0 between packets).
    size_t HeldBytes() const { return m_buffer.empty() ? 0 : m_buffer.capacity(); }

private:
    uint32_t m_maxBody;
    Bytes m_buffer;
    bool m_failed = false;
};

}  // namespace qmesh::link
