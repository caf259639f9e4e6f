#pragma once
// The two frames inside the envelope: a zlib compression frame and a DES cipher frame.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

/// How inflating a compression frame ended.
enum class InflateStatus {
    Done,       // the stream ended: the bytes are the frame's content
    NotAFrame,  // a wrong magic, a header cut short, or a stated length outside 0 .. 2^30-1
    TooLarge,   // the stated length, or what the stream inflates to, is more than the limit
    Damaged,    // the stream is damaged or cut short, or inflates to more than twice the stated length
};

/// Inflates a compression frame handed over in pieces (a split answer as its parts arrive, each part released
/// once handed over), never holding more than `maxOutput` inflated bytes: a frame that states more fails on its
/// header, before anything is reserved, and one that inflates past the limit fails as it gets there.
/// Room for the output is taken in at most three steps, each one copy of what is held: sixteen times the
/// compressed bytes seen so far (deflated data rarely shrinks more), the stated length, then twice it (the most
/// a frame may give), each within the limit; memory is filled as bytes inflate. Bytes after the end of the
/// stream are ignored.
class FrameInflater {
public:
    explicit FrameInflater(size_t maxOutput);
    ~FrameInflater();
    FrameInflater(const FrameInflater&) = delete;
    FrameInflater& operator=(const FrameInflater&) = delete;

    /// Inflates the next piece; false once the frame has failed (Status says why), after which pieces are ignored.
    bool Append(std::string_view piece);
    /// The content when the stream ended; else empty, with Status telling why (a stream without its end is
    /// Damaged). One result per inflater.
    Bytes Finish();
    /// Done while nothing has failed.
    InflateStatus Status() const;
    /// The inflated bytes held so far.
    size_t Inflated() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Inflates a whole compression frame into `out` within `maxOutput` bytes (as FrameInflater); `out` is empty
/// unless the result is Done. A frame of the header alone (stated length 0) is Done and empty.
[[nodiscard]] InflateStatus InflateFrame(std::string_view frame, size_t maxOutput, Bytes* out);

/// Inflates a whole compression frame a piece at a time: `piece` gets the content in order, at most `pieceBytes`
/// at a time, and nothing else of it is held, so a content of any size costs one piece of memory. The checks are
/// InflateFrame's; pieces given before a failure belong to a frame that failed.
[[nodiscard]] InflateStatus InflateFrameInPieces(std::string_view frame, size_t maxOutput, size_t pieceBytes,
                                                 const std::function<void(std::string_view)>& piece);

/// A short English reason for a failed inflation, for replies and messages: "larger than 512 MiB once
/// inflated" (TooLarge, with `maxOutput`), "not a compression frame", "a damaged compression frame"; empty for
/// Done.
std::string DescribeInflateStatus(InflateStatus status, size_t maxOutput);

/// A byte count as people read it: "512 MiB", "64 KiB", "1000 bytes".
std::string ByteCountText(size_t bytes);

/// Inflates a compression frame. Empty on a wrong magic, a stated length outside 1 .. 2^30-1, a stream that is
/// damaged, cut short, or inflates to more than twice the stated length.
Bytes DecompressFrame(std::string_view frame);
/// As DecompressFrame, but also empty when the stated length is above `maxOutput` or the stream inflates to more
/// than `maxOutput` bytes: the receiver's absolute limit, checked before anything is reserved or inflated.
Bytes DecompressFrame(std::string_view frame, size_t maxOutput);

/// The DES key from a key text: bytes folded by XOR into 8, each byte's bits reversed.
std::array<uint8_t, 8> DesKeyFromText(std::string_view keyText);

/// Length, payload and zero fill to a multiple of 8, enciphered with DES-ECB. Empty for an empty payload.
Bytes EncryptFrame(std::string_view payload, std::string_view keyText);

/// Deciphers a cipher frame in place, leaving its payload; false, with `frame` untouched, unless the frame is as
/// DecryptFrame requires. Holds no second copy of a large frame.
[[nodiscard]] bool DecryptFrameInPlace(Bytes* frame, std::string_view keyText);

/// Deciphers a cipher frame; empty unless the frame is a non-empty multiple of 8 whose stated length P
/// satisfies 0 < P <= len - 4 and len < P + 12.
Bytes DecryptFrame(std::string_view frame, std::string_view keyText);

}  // namespace qmesh::link
