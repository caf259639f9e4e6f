// The envelope against the bare DES and zlib calls it is made of, and the CRC-32 choice.
#include <benchmark/benchmark.h>
#include <nettle/des.h>
#include <zlib.h>

#include <array>
#include <random>

#include "fixtures/line_listing.h"
#include "link/envelope.h"
#include "link/frames.h"
#include "link/items.h"
#include "support/text.h"

using namespace qmesh::link;

namespace {

// Payloads shaped like real answers: listing text, compressible but not trivially.
Bytes Payload(size_t n) {
    std::mt19937 gen(42);
    Bytes out;
    out.reserve(n);
    while (out.size() < n) out += "10.0." + std::to_string(gen() % 256) + "." + std::to_string(gen() % 256) + "&_&";
    out.resize(n);
    return out;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
}

// zlib streams set up once and reset per call, as the codec does, so both sides pay the same set-up.
z_stream& Deflater() {
    static z_stream zs = [] {
        z_stream s{};
        deflateInit(&s, Z_DEFAULT_COMPRESSION);
        return s;
    }();
    deflateReset(&zs);
    return zs;
}
z_stream& Inflater() {
    static z_stream zs = [] {
        z_stream s{};
        inflateInit(&s);
        return s;
    }();
    inflateReset(&zs);
    return zs;
}

// The same work as SealEnvelope without its framing: DES-ECB over the padded block, then one deflate.
Bytes BareSeal(const Bytes& payload, const des_ctx& ctx) {
    Bytes block(4 + 10 + payload.size(), '\0');
    block.replace(9, payload.size(), payload);  // where the envelope puts it: after the length and the head pad
    // Fresh pad bytes as the envelope draws them: compressing the very same bytes every time would let the
    // CPU's branch predictor learn the input and flatter the baseline.
    static std::mt19937 random(7);
    for (size_t i = 0; i < 5; ++i) {
        block[4 + i] = static_cast<char>('!' + random() % 93);
        block[9 + payload.size() + i] = static_cast<char>('!' + random() % 93);
    }
    block.resize((block.size() + 7) / 8 * 8, '\0');
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    des_encrypt(&ctx, block.size(), p, p);
    z_stream& zs = Deflater();
    Bytes out(deflateBound(&zs, block.size()), '\0');
    zs.next_in = p;
    zs.avail_in = block.size();
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = out.size();
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    return out;
}

des_ctx Schedule() {
    auto key = DesKeyFromText(EnvelopeKey::Default().KeyText());
    des_ctx ctx;
    des_set_key(&ctx, key.data());
    return ctx;
}

void BM_SealEnvelope(benchmark::State& state) {
    Bytes payload = Payload(state.range(0));
    EnvelopeKey key = EnvelopeKey::Default();
    for (auto _ : state) benchmark::DoNotOptimize(SealEnvelope(payload, key));
    state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_SealEnvelope)->Apply(Sizes);

void BM_BareDesZlibSeal(benchmark::State& state) {
    Bytes payload = Payload(state.range(0));
    des_ctx ctx = Schedule();
    for (auto _ : state) benchmark::DoNotOptimize(BareSeal(payload, ctx));
    state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_BareDesZlibSeal)->Apply(Sizes);

void BM_OpenEnvelope(benchmark::State& state) {
    Bytes payload = Payload(state.range(0));
    EnvelopeKey key = EnvelopeKey::Default();
    Bytes sealed = SealEnvelope(payload, key);
    for (auto _ : state) benchmark::DoNotOptimize(OpenEnvelope(sealed, key));
    state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_OpenEnvelope)->Apply(Sizes);

void BM_BareDesZlibOpen(benchmark::State& state) {
    Bytes payload = Payload(state.range(0));
    des_ctx ctx = Schedule();
    Bytes sealed = BareSeal(payload, ctx);
    size_t blockSize = (payload.size() + 14 + 7) / 8 * 8;
    for (auto _ : state) {
        Bytes block(blockSize, '\0');
        z_stream& zs = Inflater();
        zs.next_in = reinterpret_cast<Bytef*>(sealed.data());
        zs.avail_in = sealed.size();
        zs.next_out = reinterpret_cast<Bytef*>(block.data());
        zs.avail_out = block.size();
        inflate(&zs, Z_FINISH);
        auto* p = reinterpret_cast<uint8_t*>(block.data());
        des_decrypt(&ctx, block.size(), p, p);
        benchmark::DoNotOptimize(block.substr(9, payload.size()));
    }
    state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_BareDesZlibOpen)->Apply(Sizes);

// Slicing-by-16, kept here only as the measured alternative to zlib's crc32.
struct Slicing16 {
    std::array<std::array<uint32_t, 256>, 16> table{};
    Slicing16() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            table[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int t = 1; t < 16; ++t) table[t][i] = (table[t - 1][i] >> 8) ^ table[0][table[t - 1][i] & 0xFF];
    }
    uint32_t operator()(const uint8_t* p, size_t n) const {
        uint32_t crc = 0xFFFFFFFFu;
        while (n >= 16) {
            uint32_t a = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
            crc = table[15][a & 0xFF] ^ table[14][(a >> 8) & 0xFF] ^ table[13][(a >> 16) & 0xFF] ^ table[12][a >> 24] ^
                  table[11][p[4]] ^ table[10][p[5]] ^ table[9][p[6]] ^ table[8][p[7]] ^ table[7][p[8]] ^
                  table[6][p[9]] ^ table[5][p[10]] ^ table[4][p[11]] ^ table[3][p[12]] ^ table[2][p[13]] ^
                  table[1][p[14]] ^ table[0][p[15]];
            p += 16;
            n -= 16;
        }
        while (n--) crc = (crc >> 8) ^ table[0][(crc ^ *p++) & 0xFF];
        return ~crc;
    }
};

void BM_Crc32Zlib(benchmark::State& state) {
    Bytes data = Payload(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32Zlib)->Arg(4 << 20);

void BM_Crc32Slicing16(benchmark::State& state) {
    Bytes data = Payload(state.range(0));
    static const Slicing16 crc;
    if (crc(reinterpret_cast<const uint8_t*>(data.data()), data.size()) !=
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()))
        state.SkipWithError("slicing-by-16 disagrees with zlib");
    for (auto _ : state) benchmark::DoNotOptimize(crc(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32Slicing16)->Arg(4 << 20);

// What the codec pays per list: serialization includes one CRC over everything.
void BM_SerializeItems(benchmark::State& state) {
    ItemList items(16, Payload(state.range(0) / 16));
    for (auto _ : state) benchmark::DoNotOptimize(SerializeItems(items));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SerializeItems)->Arg(4 << 20);

}  // namespace

// A 300,000-line listing (GBK, as the central server sends it) deflated at each level: time and compressed size.
void BM_CompressListing(benchmark::State& state) {
    static const std::string listing = qmesh::support::Utf8ToGbk(qmesh::bench::Utf8Listing(300'000));
    const int level = static_cast<int>(state.range(0));
    size_t compressed = 0;
    for (auto _ : state) compressed = qmesh::link::CompressFrame(listing, level).size();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(listing.size()));
    state.counters["input_MiB"] = static_cast<double>(listing.size()) / (1 << 20);
    state.counters["output_MiB"] = static_cast<double>(compressed) / (1 << 20);
}
BENCHMARK(BM_CompressListing)->Name("CompressListing")->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
