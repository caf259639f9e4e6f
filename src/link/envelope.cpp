/*
 * Seals a payload by padding it with random characters at both ends, enciphering the result and
 * compressing that; opening undoes the layers in reverse. The cipher's key text comes from an
 * EnvelopeKey, whose pieces are read from settings or built in. The opening functions all end in
 * OpenEnvelopeWithin, which alone tells an oversized envelope from a broken one.
 */
#include "link/envelope.h"

#include <cstdint>
#include <random>

#include "link/frames.h"
#include "support/settings.h"

namespace qmesh::link {
namespace {

constexpr size_t kPad = 5;

// Every printable ASCII character but the backslash: 93 of them. The pads are never checked.
constexpr std::string_view kPadAlphabet =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
static_assert(kPadAlphabet.size() == 93);

char RandomPadChar() {
    // One generator per thread, seeded on first use, so sealing on several threads needs no lock.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kPadAlphabet.size() - 1);
    return kPadAlphabet[pick(engine)];
}

bool PieceFromSetting(const support::Settings& settings, const char* key, size_t length, const Bytes& fallback,
                      Bytes* piece, std::string* error) {
    std::string hex = settings.Get("link", key, "");
    // Each piece falls back separately, so a configured prefix can be joined with the built-in
    // middle and suffix.
    if (hex.empty()) {
        *piece = fallback;
        return true;
    }
    if (!support::HexToBytes(hex, piece) || piece->size() != length) {
        if (error) *error = "link." + std::string(key) + " must be " + std::to_string(length) + " bytes in hex";
        return false;
    }
    return true;
}

}  // namespace

Bytes EnvelopeKey::KeyText() const {
    Bytes joined = prefix + middle + suffix;
    // A zero byte shortens the key: if the middle piece starts with one, just the four prefix
    // bytes count. The built-in pieces hold none and give all 16.
    size_t zero = joined.find('\0');
    return zero == Bytes::npos ? joined : joined.substr(0, zero);
}

EnvelopeKey EnvelopeKey::Default() {
    return {"\x9a\x3c\x51\xe7", "\x6b\x2d\x8f\x14\xc0\x7e\x3a\x95", "\xd4\x18\x5b\xa2"};
}

bool EnvelopeKey::FromSettings(const support::Settings& settings, EnvelopeKey* key, std::string* error) {
    EnvelopeKey builtIn = Default();
    // Stops at the first bad setting, with earlier pieces already written, so the key must not be
    // used after false.
    return PieceFromSetting(settings, "key_prefix", 4, builtIn.prefix, &key->prefix, error) &&
           PieceFromSetting(settings, "key_middle", 8, builtIn.middle, &key->middle, error) &&
           PieceFromSetting(settings, "key_suffix", 4, builtIn.suffix, &key->suffix, error);
}

Bytes SealEnvelope(std::string_view payload, const EnvelopeKey& key, int level) {
    Bytes padded;
    padded.reserve(payload.size() + 2 * kPad);
    Bytes head, tail;
    for (size_t i = 0; i < kPad; ++i) {
        head.push_back(RandomPadChar());
        tail.push_back(RandomPadChar());
    }
    padded += head;
    padded += payload;
    padded += tail;
    return CompressFrame(EncryptFrame(padded, key.KeyText()), level);
}

bool TryOpenEnvelope(std::string_view bytes, const EnvelopeKey& key, Bytes* payload) {
    return TryOpenEnvelope(bytes, key, payload, SIZE_MAX);
}

bool TryOpenEnvelope(std::string_view bytes, const EnvelopeKey& key, Bytes* payload, size_t maxBytes) {
    return OpenEnvelopeWithin(bytes, key, maxBytes, payload) == EnvelopeStatus::Opened;
}

EnvelopeStatus OpenEnvelopeWithin(std::string_view bytes, const EnvelopeKey& key, size_t maxBytes, Bytes* payload) {
    // Cleared before the input is read, so `bytes` must not point into `payload`.
    payload->clear();
    // Each layer is undone in the one buffer the frame inflates into.
    Bytes plain;
    const InflateStatus inflated = InflateFrame(bytes, maxBytes, &plain);
    if (inflated == InflateStatus::TooLarge) return EnvelopeStatus::TooLarge;
    // Ten bytes are the two pads around an empty payload and still open; nine or fewer cannot hold
    // both pads.
    if (inflated != InflateStatus::Done || !DecryptFrameInPlace(&plain, key.KeyText()) || plain.size() < 2 * kPad)
        return EnvelopeStatus::Broken;
    // The tail goes first so that the erase at the front has five fewer bytes to move.
    plain.resize(plain.size() - kPad);
    plain.erase(0, kPad);
    *payload = std::move(plain);
    return EnvelopeStatus::Opened;
}

Bytes OpenEnvelope(std::string_view bytes, const EnvelopeKey& key) {
    Bytes payload;
    (void)TryOpenEnvelope(bytes, key, &payload);
    return payload;
}

}  // namespace qmesh::link
