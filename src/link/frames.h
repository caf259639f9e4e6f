#pragma once
// The two frames inside the envelope: a zlib compression frame and a DES cipher frame.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "link/items.h"

namespace qmesh::link {

inline constexpr uint32_t kCompressMagic = 0x033E0F0D;

/// The zlib level of a frame unless the sender chooses another (what compress2 uses). The frame does not record
/// the level: any level inflates the same way.
inline constexpr int kDefaultCompressLevel = 6;
/// The level for large answers such as line listings, where the time to deflate outweighs the bytes saved on
/// the wire (bench_codec CompressListing compares the levels).
inline constexpr int kFastCompressLevel = 1;
/// Stored blocks, a copy: for data that does not compress (ciphertext, a payload that is itself a compression
/// frame), where deflating costs far more and saves nothing. Every inflater reads it as any other level.
inline constexpr int kStoredLevel = 0;

/// Magic, uncompressed length, zlib stream at `level` (0..9). An empty input gives the 8 header bytes alone.
/// An empty result means compression failed.
Bytes CompressFrame(std::string_view input, int level = kDefaultCompressLevel);

/// Builds a compression frame from input handed over in pieces, deflating as it goes, so a large answer is never
/// held whole before it is compressed. Finish gives the frame CompressFrame would give for the joined pieces
/// (empty when compression failed or the input is longer than a frame may state).
class FrameDeflater {
public:
    explicit FrameDeflater(int level = kDefaultCompressLevel);
    ~FrameDeflater();
    FrameDeflater(const FrameDeflater&) = delete;
    FrameDeflater& operator=(const FrameDeflater&) = delete;

    void Append(std::string_view piece);
    Bytes Finish();

private:
    bool Deflate(std::string_view input, int flush);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    Bytes m_frame;
    size_t m_inputSize = 0;
    bool m_failed = false;
};

/// Inflates a compression frame. Empty on a wrong magic, a stated length outside 1 .. 2^30-1, a stream that is
/// damaged, cut short, or inflates to more than twice the stated length. The output grows as data arrives.
Bytes DecompressFrame(std::string_view frame);
/// As DecompressFrame, but also empty when the stated length is above `maxOutput` or the stream inflates to more
/// than `maxOutput` bytes: the receiver's absolute limit, checked before anything is reserved or inflated.
Bytes DecompressFrame(std::string_view frame, size_t maxOutput);

/// The DES key from a key text: bytes folded by XOR into 8, each byte's bits reversed.
std::array<uint8_t, 8> DesKeyFromText(std::string_view keyText);

/// Length, payload and zero fill to a multiple of 8, enciphered with DES-ECB. Empty for an empty payload.
Bytes EncryptFrame(std::string_view payload, std::string_view keyText);

/// Deciphers a cipher frame; empty unless the frame is a non-empty multiple of 8 whose stated length P
/// satisfies 0 < P <= len - 4 and len < P + 12.
Bytes DecryptFrame(std::string_view frame, std::string_view keyText);

}  // namespace qmesh::link
