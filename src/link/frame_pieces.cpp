#include "link/frame_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "link/frames.h"

namespace qmesh::link {
namespace {

constexpr size_t kMaxStatedLength = (1u << 30) - 1;

// A raw deflate stream (no zlib header or checksum) per thread, made again only when the level changes.
class RawDeflater {
public:
    ~RawDeflater() { End(); }

    z_stream* At(int level) {
        if (m_ready && m_level == level) return deflateReset(&m_zs) == Z_OK ? &m_zs : nullptr;
        End();
        m_zs = z_stream{};
        m_ready = deflateInit2(&m_zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        m_level = level;
        return m_ready ? &m_zs : nullptr;
    }

private:
    void End() {
        if (m_ready) deflateEnd(&m_zs);
        m_ready = false;
    }
    z_stream m_zs{};
    bool m_ready = false;
    int m_level = -1;
};

void PutBigEndian32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void PutLittleEndian32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

DeflatedPiece DeflatePiece(std::string_view input, int level) {
    DeflatedPiece piece;
    if (input.empty()) return piece;
    piece.inputSize = input.size();
    piece.adler = static_cast<uint32_t>(
        adler32_z(1, reinterpret_cast<const Bytef*>(input.data()), static_cast<z_size_t>(input.size())));
    thread_local RawDeflater deflater;
    z_stream* zs = input.size() <= kMaxStatedLength ? deflater.At(std::clamp(level, kStoredLevel, 9)) : nullptr;
    if (!zs) return piece;
    // Deflated into the thread's own buffer and copied out at its size: a piece's bytes are kept until the frame
    // is joined, and room for the worst case would be several times what they take.
    thread_local std::unique_ptr<char[]> scratch;
    thread_local size_t scratchSize = 0;
    // A sync flush ends the piece on a byte boundary with an empty stored block (5 bytes) and no last-block mark.
    const size_t bound = deflateBound(zs, static_cast<uLong>(input.size())) + 16;
    if (scratchSize < bound) {
        scratch = std::make_unique_for_overwrite<char[]>(bound);
        scratchSize = bound;
    }
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs->avail_in = static_cast<uInt>(input.size());
    zs->next_out = reinterpret_cast<Bytef*>(scratch.get());
    zs->avail_out = static_cast<uInt>(bound);
    if (deflate(zs, Z_SYNC_FLUSH) == Z_OK && zs->avail_in == 0 && zs->avail_out != 0)
        piece.deflated.assign(scratch.get(), bound - zs->avail_out);
    return piece;
}

PieceFrameWriter::PieceFrameWriter(int level) {
    // Magic, the length (known at the end), and the zlib header: deflate with a 32 KiB window, the level class zlib
    // writes for this level, and the check bits.
    PutLittleEndian32(m_frame, kCompressMagic);
    PutLittleEndian32(m_frame, 0);
    level = std::clamp(level, kStoredLevel, 9);
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned header = 0x7800u | (levelClass << 6);
    m_frame.push_back(static_cast<char>(header >> 8));
    m_frame.push_back(static_cast<char>((header | (31 - header % 31) % 31) & 0xFF));
}

void PieceFrameWriter::Reserve(size_t deflatedBytes) { m_frame.reserve(kHeaderBytes + deflatedBytes + kTrailerBytes); }

void PieceFrameWriter::Add(const DeflatedPiece& piece) {
    if (m_failed || piece.inputSize == 0) return;
    if (piece.deflated.empty() || piece.inputSize > kMaxStatedLength - m_inputSize) {
        m_failed = true;
        return;
    }
    m_frame += piece.deflated;
    m_adler = static_cast<uint32_t>(adler32_combine(m_adler, piece.adler, static_cast<z_off_t>(piece.inputSize)));
    m_inputSize += piece.inputSize;
}

Bytes PieceFrameWriter::Finish() {
    if (m_failed) return {};
    m_failed = true;  // one frame per writer
    if (m_inputSize == 0) return m_frame.substr(0, 8);
    Bytes length;
    PutLittleEndian32(length, static_cast<uint32_t>(m_inputSize));
    m_frame.replace(4, 4, length);
    // An empty last block with fixed codes (the final bit, the block type, the end-of-block code), then the checksum.
    m_frame.push_back(static_cast<char>(0x03));
    m_frame.push_back(static_cast<char>(0x00));
    PutBigEndian32(m_frame, m_adler);
    return std::move(m_frame);
}

}  // namespace qmesh::link
