#include "link/frames.h"

#include <nettle/des.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// ECB blocks are independent: a large buffer is ciphered in slices on the machine's cores (a listing of a
// million lines is about 100 MB, a few seconds of DES on one core). Below kSliceBytes one thread is quicker.
constexpr size_t kSliceBytes = 4u << 20;

void CipherInSlices(const des_ctx& ctx, bool decrypt, size_t length, uint8_t* dst, const uint8_t* src) {
    auto run = [&ctx, decrypt, dst, src](size_t from, size_t to) {
        if (decrypt) {
            des_decrypt(&ctx, to - from, dst + from, src + from);
        } else {
            des_encrypt(&ctx, to - from, dst + from, src + from);
        }
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t slices = std::min(cores, length / kSliceBytes);
    if (slices <= 1) {
        run(0, length);
        return;
    }
    const size_t per = (length / slices + 7) / 8 * 8;
    std::vector<std::thread> helpers;
    size_t from = per;
    for (; from < length; from += per) {
        try {
            helpers.emplace_back(run, from, std::min(length, from + per));
        } catch (const std::system_error&) {
            break;  // no thread to be had: the rest runs here
        }
    }
    run(0, per);
    if (from < length) run(from, length);
    for (auto& helper : helpers) helper.join();
}

des_ctx KeySchedule(std::string_view keyText) {
    auto key = DesKeyFromText(keyText);
    des_ctx ctx;
    // des_set_key reports weak keys through its return value; the cipher still works with them.
    des_set_key(&ctx, key.data());
    return ctx;
}

constexpr int32_t kMaxStatedLength = (1 << 30) - 1;
// The first room for an inflated frame: at least this, else sixteen times the compressed bytes seen.
constexpr size_t kFirstRoom = 4 * 1024;
constexpr size_t kFirstGrowthFactor = 16;
// Room is filled (zeroed, then inflated into) this much at a time, so memory follows the bytes that inflate.
constexpr size_t kFillStep = 1 << 20;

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

namespace {

// One inflation of a frame, on a zlib stream made ready (reset) for it by the owner.
class Inflation {
public:
    Inflation(z_stream& zs, bool ready, size_t maxOutput) : m_zs(zs), m_max(maxOutput) {
        if (!ready) m_status = InflateStatus::Damaged;
    }

    bool Append(std::string_view piece) {
        if (m_status != InflateStatus::Done || m_finished) return false;
        if (m_headerBytes < sizeof m_header && !ReadHeader(piece)) return false;
        while (!piece.empty() && !m_ended) {
            // zlib counts in 32 bits: a piece goes in slices well below that.
            const std::string_view slice = piece.substr(0, size_t{1} << 30);
            piece.remove_prefix(slice.size());
            m_seen += slice.size();
            m_zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
            m_zs.avail_in = static_cast<uInt>(slice.size());
            if (!InflateInput()) return false;
        }
        return true;
    }

    Bytes Finish() {
        if (m_finished) return {};
        m_finished = true;
        if (m_status != InflateStatus::Done) return {};
        if (m_headerBytes < sizeof m_header) {
            Fail(InflateStatus::NotAFrame);
            return {};
        }
        // A frame of the header alone holds nothing; any other must have reached the end of its stream.
        if (!m_ended && !(m_stated == 0 && m_seen == 0)) {
            Fail(m_inflated >= Ceiling() ? PastCeiling() : InflateStatus::Damaged);
            return {};
        }
        m_out.resize(m_inflated);
        return std::move(m_out);
    }

    InflateStatus Status() const { return m_status; }
    size_t Inflated() const { return m_inflated; }

private:
    bool Fail(InflateStatus status) {
        m_status = status;
        Bytes().swap(m_out);  // what inflated so far is let go at once
        m_inflated = 0;
        return false;
    }

    bool ReadHeader(std::string_view& piece) {
        const size_t take = std::min(sizeof m_header - m_headerBytes, piece.size());
        std::memcpy(m_header + m_headerBytes, piece.data(), take);
        m_headerBytes += take;
        piece.remove_prefix(take);
        if (m_headerBytes < sizeof m_header) return true;
        const int32_t stated = GetI32(m_header + 4);
        if (static_cast<uint32_t>(GetI32(m_header)) != kCompressMagic || stated < 0 || stated > kMaxStatedLength)
            return Fail(InflateStatus::NotAFrame);
        m_stated = static_cast<size_t>(stated);
        if (m_stated > m_max) return Fail(InflateStatus::TooLarge);  // before anything is reserved or inflated
        return true;
    }

    // The most the output may hold: twice the stated length, within the limit.
    size_t Ceiling() const { return std::min(m_max, 2 * m_stated); }
    // Why a stream that wants more than the ceiling fails.
    InflateStatus PastCeiling() const {
        return m_max < 2 * m_stated ? InflateStatus::TooLarge : InflateStatus::Damaged;
    }

    // Takes the next step of room for the output (address space: memory is filled as bytes inflate).
    bool Reserve() {
        size_t next = Ceiling();
        if (m_reserved == 0)
            next = std::min(m_stated, std::max(kFirstRoom, kFirstGrowthFactor * m_seen));
        else if (m_reserved < m_stated)
            next = m_stated;
        if (next > m_out.capacity()) {
            try {
                Bytes larger;  // exactly as large: a string's own growth would double its room
                larger.reserve(next);
                larger.append(m_out, 0, m_inflated);
                m_out.swap(larger);
            } catch (const std::bad_alloc&) {
                return Fail(InflateStatus::TooLarge);
            }
        }
        m_reserved = next;
        return true;
    }

    // Inflates the stream's pending input; true when it is used up or the stream ended.
    bool InflateInput() {
        while (true) {
            if (m_inflated == m_out.size()) {  // the filled room is used up: fill (and if need be take) more
                if (m_inflated == m_reserved && m_reserved < Ceiling() && !Reserve()) return false;
                m_out.resize(std::min(m_reserved, m_inflated + kFillStep));
            }
            // At the ceiling the room is 0: inflate may still read the end of the stream, which gives no bytes.
            const size_t room = m_out.size() - m_inflated;
            const uInt inputBefore = m_zs.avail_in;
            m_zs.next_out = reinterpret_cast<Bytef*>(m_out.data() + m_inflated);
            m_zs.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            m_inflated += room - m_zs.avail_out;
            if (rc == Z_STREAM_END) {
                m_ended = true;
                return true;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(InflateStatus::Damaged);
            if (m_zs.avail_in == 0 && (room == 0 || m_zs.avail_out > 0)) return true;   // wants the next piece
            if (room == 0 && m_zs.avail_in == inputBefore) return Fail(PastCeiling());  // wants room beyond it
            if (room > 0 && m_zs.avail_out > 0) return Fail(InflateStatus::Damaged);    // stuck on its input
        }
    }

    z_stream& m_zs;
    const size_t m_max;
    char m_header[8] = {};
    size_t m_headerBytes = 0;
    size_t m_stated = 0;
    size_t m_seen = 0;      // stream bytes handed over
    size_t m_reserved = 0;  // the room taken: the output grows to it before the next step
    size_t m_inflated = 0;  // bytes of the output inflated; the rest of its size is filled room
    bool m_ended = false;
    bool m_finished = false;
    InflateStatus m_status = InflateStatus::Done;
    Bytes m_out;
};

}  // namespace

struct FrameInflater::State {
    z_stream zs{};
    bool ready = inflateInit(&zs) == Z_OK;
    Inflation run;
    explicit State(size_t maxOutput) : run(zs, ready, maxOutput) {}
    ~State() {
        if (ready) inflateEnd(&zs);
    }
};

FrameInflater::FrameInflater(size_t maxOutput) : m_state(std::make_unique<State>(maxOutput)) {}
FrameInflater::~FrameInflater() = default;
bool FrameInflater::Append(std::string_view piece) { return m_state->run.Append(piece); }
Bytes FrameInflater::Finish() { return m_state->run.Finish(); }
InflateStatus FrameInflater::Status() const { return m_state->run.Status(); }
size_t FrameInflater::Inflated() const { return m_state->run.Inflated(); }

InflateStatus InflateFrame(std::string_view frame, size_t maxOutput, Bytes* out) {
    z_stream& zs = ThreadInflater();
    Inflation run(zs, Streams().inflaterReady && inflateReset(&zs) == Z_OK, maxOutput);
    run.Append(frame);
    *out = run.Finish();
    return run.Status();
}

InflateStatus InflateFrameInPieces(std::string_view frame, size_t maxOutput, size_t pieceBytes,
                                   const std::function<void(std::string_view)>& piece) {
    if (frame.size() < 8) return InflateStatus::NotAFrame;
    const int32_t stated = GetI32(frame.data() + 4);
    if (static_cast<uint32_t>(GetI32(frame.data())) != kCompressMagic || stated < 0 || stated > kMaxStatedLength)
        return InflateStatus::NotAFrame;
    if (static_cast<size_t>(stated) > maxOutput) return InflateStatus::TooLarge;
    std::string_view stream = frame.substr(8);
    if (stream.empty()) return stated == 0 ? InflateStatus::Done : InflateStatus::Damaged;
    // As InflateFrame: at most twice the stated length, within the limit.
    const size_t ceiling = std::min(maxOutput, 2 * static_cast<size_t>(stated));
    const InflateStatus pastCeiling =
        maxOutput < 2 * static_cast<size_t>(stated) ? InflateStatus::TooLarge : InflateStatus::Damaged;
    z_stream& zs = ThreadInflater();
    if (!Streams().inflaterReady || inflateReset(&zs) != Z_OK) return InflateStatus::Damaged;
    Bytes buffer(std::max<size_t>(pieceBytes, 1), '\0');
    size_t total = 0;
    while (!stream.empty()) {
        const std::string_view slice = stream.substr(0, size_t{1} << 30);  // zlib counts in 32 bits
        stream.remove_prefix(slice.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
        zs.avail_in = static_cast<uInt>(slice.size());
        while (true) {
            // One byte of room past the ceiling tells a stream that goes beyond it.
            const size_t room = std::min(buffer.size(), ceiling - total + 1);
            zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
            zs.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const size_t produced = room - zs.avail_out;
            total += produced;
            if (total > ceiling) return pastCeiling;
            if (produced > 0) piece(std::string_view(buffer.data(), produced));
            if (rc == Z_STREAM_END) return InflateStatus::Done;  // bytes after the end are ignored
            if (rc != Z_OK && rc != Z_BUF_ERROR) return InflateStatus::Damaged;
            if (zs.avail_in == 0 && zs.avail_out > 0) break;                       // wants the next slice
            if (produced == 0 && zs.avail_out > 0) return InflateStatus::Damaged;  // stuck on its input
        }
    }
    return InflateStatus::Damaged;  // the stream did not reach its end
}

std::string ByteCountText(size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string DescribeInflateStatus(InflateStatus status, size_t maxOutput) {
    switch (status) {
        case InflateStatus::Done:
            return {};
        case InflateStatus::NotAFrame:
            return "not a compression frame";
        case InflateStatus::TooLarge:
            return "larger than " + ByteCountText(maxOutput) + " once inflated";
        case InflateStatus::Damaged:
            return "a damaged compression frame";
    }
    return "not a compression frame";
}

Bytes DecompressFrame(std::string_view frame) { return DecompressFrame(frame, SIZE_MAX); }

Bytes DecompressFrame(std::string_view frame, size_t maxOutput) {
    Bytes out;
    (void)InflateFrame(frame, maxOutput, &out);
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
    CipherInSlices(ctx, false, total, p, p);
    return block;
}

namespace {

// The payload length a cipher frame states in its first block, when the frame's size allows it; else 0.
size_t StatedPayloadLength(const des_ctx& ctx, std::string_view frame) {
    if (frame.empty() || frame.size() % 8 != 0) return 0;
    // Only the first block holds the length: check it before deciphering the rest.
    uint8_t first[8];
    des_decrypt(&ctx, 8, first, reinterpret_cast<const uint8_t*>(frame.data()));
    int64_t p = GetI32(reinterpret_cast<const char*>(first));
    int64_t len = static_cast<int64_t>(frame.size());
    if (p <= 0 || p > len - 4 || len >= p + 12) return 0;
    return static_cast<size_t>(p);
}

}  // namespace

Bytes DecryptFrame(std::string_view frame, std::string_view keyText) {
    des_ctx ctx = KeySchedule(keyText);
    const size_t p = StatedPayloadLength(ctx, frame);
    if (p == 0) return {};
    Bytes plain(frame.size(), '\0');
    CipherInSlices(ctx, true, frame.size(), reinterpret_cast<uint8_t*>(plain.data()),
                   reinterpret_cast<const uint8_t*>(frame.data()));
    return plain.substr(4, p);
}

bool DecryptFrameInPlace(Bytes* frame, std::string_view keyText) {
    des_ctx ctx = KeySchedule(keyText);
    const size_t p = StatedPayloadLength(ctx, *frame);
    if (p == 0) return false;
    auto* data = reinterpret_cast<uint8_t*>(frame->data());
    CipherInSlices(ctx, true, frame->size(), data, data);
    frame->erase(0, 4);
    frame->resize(p);
    return true;
}

}  // namespace qmesh::link
