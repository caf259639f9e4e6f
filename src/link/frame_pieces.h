#pragma once
// A compression frame deflated in pieces apart, so that several threads can deflate one frame, each piece when its
// input is ready and in any order. Each piece is a raw deflate run that refers to nothing before it and ends on a
// byte boundary without ending the stream; joined in order behind a zlib header, closed by an empty last block and
// the Adler-32 of the whole input, the pieces make one zlib stream that any inflater reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/items.h"

namespace qmesh::link {

/// One piece of a frame's input, deflated on its own.
struct DeflatedPiece {
    Bytes deflated;
    uint32_t adler = 1;  // Adler-32 of the piece's input
    size_t inputSize = 0;
};

/// Deflates `input` as a piece at `level` (0..9). Safe on any thread (each has its own stream). An empty input
/// gives an empty piece. `deflated` is empty for a non-empty input only when deflating failed.
DeflatedPiece DeflatePiece(std::string_view input, int level);

/// Joins pieces, in the order added, into a compression frame: one that DecompressFrame inflates to the joined
/// inputs, as it inflates the CompressFrame of them.
class PieceFrameWriter {
public:
    /// `level`: the level the pieces were deflated at (the stream's header tells it, as zlib's does).
    explicit PieceFrameWriter(int level);

    /// Room for pieces of `deflatedBytes` in all, so the frame is not copied as it grows.
    void Reserve(size_t deflatedBytes);
    /// Appends the piece; a failed piece (no deflated bytes for a non-empty input) fails the frame.
    void Add(const DeflatedPiece& piece);
    /// The frame; empty when a piece failed or the input is longer than a frame may state. A frame without
    /// input is the 8 header bytes alone, as CompressFrame gives for an empty input.
    Bytes Finish();

private:
    static constexpr size_t kHeaderBytes = 8 + 2;   // the frame's header, the zlib header
    static constexpr size_t kTrailerBytes = 2 + 4;  // the empty last block, the checksum
    Bytes m_frame;
    uint32_t m_adler = 1;
    size_t m_inputSize = 0;
    bool m_failed = false;
};

}  // namespace qmesh::link
