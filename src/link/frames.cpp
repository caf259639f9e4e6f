#include "link/frames.h"

#include <nettle/des.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qmesh::link {
namespace {

void PutI32(Bytes& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
}

int32_t GetI32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<int32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24));
}

uint8_t ReverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

des_ctx KeySchedule(std::string_view keyText) {
    auto key = DesKeyFromText(keyText);
    des_ctx ctx;
    // des_set_key reports weak keys through its return value; the cipher still works with them.
    des_set_key(&ctx, key.data());
    return ctx;
}

constexpr int32_t kMaxStatedLength = (1 << 30) - 1;
constexpr size_t kInflateChunk = 4 * 1024;
constexpr size_t kFirstGrowthFactor = 16;

// One zlib stream of each direction per thread, reset for every frame: setting a stream up allocates a few
// hundred KiB, which costs more than compressing a small request.
struct ZlibStreams {
    z_stream deflater{};
    z_stream inflater{};
    bool deflaterReady = false;
    bool inflaterReady = false;
    ZlibStreams() {
        // Level 6, 15-bit window, memory level 8, default strategy: what compress2 uses.
        deflaterReady = deflateInit2(&deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        inflaterReady = inflateInit(&inflater) == Z_OK;
    }
    ~ZlibStreams() {
        if (deflaterReady) deflateEnd(&deflater);
        if (inflaterReady) inflateEnd(&inflater);
    }
};

ZlibStreams& Streams() {
    thread_local ZlibStreams streams;
    return streams;
}
z_stream& ThreadDeflater() { return Streams().deflater; }
z_stream& ThreadInflater() { return Streams().inflater; }

}  // namespace

Bytes CompressFrame(std::string_view input, int level) {
    Bytes out;
    PutI32(out, static_cast<int32_t>(kCompressMagic));
    PutI32(out, static_cast<int32_t>(input.size()));
    if (input.empty()) return out;
    z_stream& zs = ThreadDeflater();
    if (deflateReset(&zs) != Z_OK || deflateParams(&zs, std::clamp(level, kStoredLevel, 9), Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    uLong bound = deflateBound(&zs, static_cast<uLong>(input.size()));
    out.resize(8 + bound);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + 8);
    zs.avail_out = static_cast<uInt>(bound);
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return {};
    out.resize(8 + zs.total_out);
    return out;
}

struct FrameDeflater::Stream {
    z_stream zs{};
    bool ready = false;
};

FrameDeflater::FrameDeflater(int level) : m_stream(std::make_unique<Stream>()) {
    m_stream->ready =
        deflateInit2(&m_stream->zs, std::clamp(level, kStoredLevel, 9), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    m_failed = !m_stream->ready;
    PutI32(m_frame, static_cast<int32_t>(kCompressMagic));
    PutI32(m_frame, 0);  // the length, known at the end
}

FrameDeflater::~FrameDeflater() {
    if (m_stream->ready) deflateEnd(&m_stream->zs);
}

bool FrameDeflater::Deflate(std::string_view input, int flush) {
    z_stream& zs = m_stream->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    char chunk[64 * 1024];
    int rc = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) return false;
        m_frame.append(chunk, sizeof chunk - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return zs.avail_in == 0;
}

void FrameDeflater::Append(std::string_view piece) {
    if (m_failed || piece.empty()) return;
    m_inputSize += piece.size();
    // The frame's limit (below 2^30) is checked first, so no piece reaching zlib exceeds its 32-bit counts.
    m_failed = m_inputSize > static_cast<size_t>(kMaxStatedLength) || !Deflate(piece, Z_NO_FLUSH);
}

Bytes FrameDeflater::Finish() {
    if (m_failed) return {};
    if (m_inputSize == 0) return m_frame;  // the header alone, as CompressFrame gives for an empty input
    if (!Deflate({}, Z_FINISH)) return {};
    Bytes length;
    PutI32(length, static_cast<int32_t>(m_inputSize));
    m_frame.replace(4, 4, length);
    m_failed = true;  // one frame per deflater
    return std::move(m_frame);
}

Bytes DecompressFrame(std::string_view frame) { return DecompressFrame(frame, SIZE_MAX); }

Bytes DecompressFrame(std::string_view frame, size_t maxOutput) {
    if (frame.size() < 8 || static_cast<uint32_t>(GetI32(frame.data())) != kCompressMagic) return {};
    int32_t stated = GetI32(frame.data() + 4);
    if (stated <= 0 || stated > kMaxStatedLength || static_cast<size_t>(stated) > maxOutput) return {};
    const size_t cap = std::min(2 * static_cast<size_t>(stated), maxOutput);

    z_stream& zs = ThreadInflater();
    if (inflateReset(&zs) != Z_OK) return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(frame.data() + 8));
    zs.avail_in = static_cast<uInt>(frame.size() - 8);
    // Grow with the data instead of trusting the stated length: a hostile header costs nothing until
    // bytes actually inflate.
    Bytes out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (out.size() == cap) {  // full but the stream goes on: more than twice the stated length
            rc = Z_BUF_ERROR;
            break;
        }
        size_t used = zs.total_out;
        // Start near the likely size (deflated text rarely shrinks below a sixteenth) and double: small answers
        // stay small, large ones grow in few steps, and no step is ever larger than sixteen times the bytes sent.
        size_t grow = std::min(cap - used, std::max({kInflateChunk, used, kFirstGrowthFactor * (frame.size() - 8)}));
        // Up to the stated length, grow no further than it: an honest frame then fills its buffer exactly.
        if (used < static_cast<size_t>(stated)) grow = std::min(grow, static_cast<size_t>(stated) - used);
        if (used + grow > out.capacity()) {  // exactly as large: a string's own growth would double its room
            Bytes larger;
            larger.reserve(used + grow);
            larger.append(out);
            out.swap(larger);
        }
        out.resize(used + grow);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(grow);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(zs.total_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ran out before the stream ended
        if (rc == Z_BUF_ERROR) rc = Z_OK;                  // only the output was full: grow and go on
    }
    if (rc != Z_STREAM_END) return {};
    return out;
}

std::array<uint8_t, 8> DesKeyFromText(std::string_view keyText) {
    std::array<uint8_t, 8> key{};
    size_t end = keyText.find('\0');
    if (end != std::string_view::npos) keyText = keyText.substr(0, end);
    for (size_t i = 0; i < keyText.size(); ++i) key[i % 8] ^= static_cast<uint8_t>(keyText[i]);
    for (auto& b : key) b = ReverseBits(b);
    return key;
}

Bytes EncryptFrame(std::string_view payload, std::string_view keyText) {
    if (payload.empty() || payload.size() > static_cast<size_t>(INT32_MAX) - 12) return {};
    Bytes block;
    size_t total = (payload.size() + 4 + 7) / 8 * 8;
    block.reserve(total);
    PutI32(block, static_cast<int32_t>(payload.size()));
    block.append(payload);
    block.resize(total, '\0');
    des_ctx ctx = KeySchedule(keyText);
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    des_encrypt(&ctx, total, p, p);
    return block;
}

Bytes DecryptFrame(std::string_view frame, std::string_view keyText) {
    if (frame.empty() || frame.size() % 8 != 0) return {};
    des_ctx ctx = KeySchedule(keyText);
    // Only the first block holds the length: check it before deciphering the rest.
    uint8_t first[8];
    des_decrypt(&ctx, 8, first, reinterpret_cast<const uint8_t*>(frame.data()));
    int64_t p = GetI32(reinterpret_cast<const char*>(first));
    int64_t len = static_cast<int64_t>(frame.size());
    if (p <= 0 || p > len - 4 || len >= p + 12) return {};
    Bytes plain(frame.size(), '\0');
    des_decrypt(&ctx, frame.size(), reinterpret_cast<uint8_t*>(plain.data()),
                reinterpret_cast<const uint8_t*>(frame.data()));
    return plain.substr(4, static_cast<size_t>(p));
}

}  // namespace qmesh::link
