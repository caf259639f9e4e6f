#include "testpeer/zero_bomb.h"

#include <zlib.h>

#include "link/frames.h"

namespace qmesh::testpeer {
namespace {

constexpr size_t kChunk = 1 << 20;

// Deflates zeros with a full flush after them: the flush forgets the history, so the same count of zeros gives
// the same bytes each time, ending on a byte boundary.
link::Bytes FlushedZeros(z_stream& zs, size_t count) {
    static const link::Bytes zeros(kChunk, '\0');
    link::Bytes out(deflateBound(&zs, static_cast<uLong>(count)) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(count);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FULL_FLUSH);
    out.resize(out.size() - zs.avail_out);
    return out;
}

}  // namespace

link::Bytes ZeroStream(size_t size) {
    z_stream zs{};
    deflateInit(&zs, Z_BEST_COMPRESSION);
    // Only the first two chunks are deflated: the first holds the zlib header, every later one is as the second.
    const size_t whole = size / kChunk;
    link::Bytes stream = FlushedZeros(zs, whole > 0 ? kChunk : size % kChunk);
    const link::Bytes again = whole > 1 ? FlushedZeros(zs, kChunk) : link::Bytes();
    stream.reserve(stream.size() + again.size() * whole + 64);
    for (size_t i = 1; i < whole; ++i) stream += again;
    if (whole > 0 && size % kChunk != 0) stream += FlushedZeros(zs, size % kChunk);
    deflateEnd(&zs);
    // An empty final stored block, then the Adler-32 of the zeros: its sum A stays 1, so B is the count.
    stream += link::Bytes("\x01\x00\x00\xff\xff", 5);
    const uint32_t adler = static_cast<uint32_t>((size % 65521) << 16 | 1);
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>(adler >> shift));
    return stream;
}

link::Bytes ZeroFrame(size_t stated, size_t size) {
    link::Bytes frame = link::CompressFrame("x");
    frame.resize(4);
    frame += link::IntItem(static_cast<int32_t>(stated));
    return frame + ZeroStream(size);
}

}  // namespace qmesh::testpeer
