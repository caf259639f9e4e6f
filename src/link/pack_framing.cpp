#include "link/pack_framing.h"

#include <algorithm>
#include <utility>

namespace qmesh::link {

namespace {

constexpr size_t kHeaderSize = 4;
constexpr uint32_t kLengthMask = 0x3FFFFF;  // low 22 bits; the high 10 bits are the flag

// The body length of a complete header; the flag bits are not looked at.
uint32_t BodyLength(std::string_view header) {
    uint32_t word = 0;
    for (size_t i = 0; i < kHeaderSize; ++i) {
        word |= uint32_t(uint8_t(header[i])) << (8 * i);
    }
    return word & kLengthMask;
}

}  // namespace

Bytes PackHeader(uint32_t length) {
    const uint32_t word = length & kLengthMask;  // flag 0
    Bytes header(kHeaderSize, '\0');
    for (size_t i = 0; i < kHeaderSize; ++i) {
        header[i] = char((word >> (8 * i)) & 0xFF);
    }
    return header;
}

bool PackDecoder::Feed(std::string_view data, std::vector<Bytes>& bodies) {
    if (m_failed) {
        return false;
    }
    // m_buffer holds the current packet so far: its header bytes, then the body bytes received.
    while (!data.empty()) {
        if (m_buffer.size() < kHeaderSize) {
            const size_t take = std::min(kHeaderSize - m_buffer.size(), data.size());
            m_buffer.append(data.substr(0, take));
            data.remove_prefix(take);
            if (m_buffer.size() < kHeaderSize) {
                break;
            }
            const uint32_t length = BodyLength(m_buffer);
            if (length == 0 || length > m_maxBody) {
                m_failed = true;
                Bytes().swap(m_buffer);
                return false;
            }
        }
        const size_t length = BodyLength(m_buffer);
        const size_t have = m_buffer.size() - kHeaderSize;
        if (have == 0 && data.size() >= length) {
            // The whole body is in this chunk: copy it once, straight from the input.
            bodies.emplace_back(data.substr(0, length));
            data.remove_prefix(length);
            m_buffer.clear();
            continue;
        }
        // The buffer grows with the bytes that arrived, never by the length the header promises.
        const size_t take = std::min(length - have, data.size());
        m_buffer.append(data.substr(0, take));
        data.remove_prefix(take);
        if (m_buffer.size() - kHeaderSize == length) {
            m_buffer.erase(0, kHeaderSize);
            bodies.push_back(std::move(m_buffer));
            m_buffer = Bytes();
        }
    }
    return true;
}

}  // namespace qmesh::link
