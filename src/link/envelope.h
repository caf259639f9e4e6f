#pragma once
// The envelope that protects one payload on the wire: compression frame(cipher frame(pad + payload + pad)).
#include <string>
#include <string_view>

#include "link/frames.h"
#include "link/items.h"

namespace qmesh::support {
class Settings;
}

namespace qmesh::link {

/// The three pieces the cipher's key text is joined from (4, 8 and 4 bytes); shared with the central server.
struct EnvelopeKey {
    Bytes prefix;
    Bytes middle;
    Bytes suffix;

    /// The key text: the joined pieces up to the first zero byte.
    Bytes KeyText() const;
    /// The built-in pieces.
    static EnvelopeKey Default();
    /// The pieces from the [link] settings (hex), falling back to the built-in ones. False with an error text
    /// when a setting is not hex or has the wrong length.
    [[nodiscard]] static bool FromSettings(const support::Settings& settings, EnvelopeKey* key, std::string* error);
};

/// Pads, enciphers and compresses a payload at `level` (frames.h). Empty only if compression fails.
Bytes SealEnvelope(std::string_view payload, const EnvelopeKey& key, int level = kDefaultCompressLevel);

/// How opening an envelope ended.
enum class EnvelopeStatus {
    Opened,
    TooLarge,  // the envelope states or inflates to more than the limit
    Broken,    // a layer did not open: damaged, cut short, or sealed under another key
};

/// Undoes SealEnvelope into `payload`, holding the inflated envelope within `maxBytes` (see FrameInflater) and no
/// second copy of it; `payload` is empty unless Opened.
[[nodiscard]] EnvelopeStatus OpenEnvelopeWithin(std::string_view bytes, const EnvelopeKey& key, size_t maxBytes,
                                                Bytes* payload);

/// Undoes SealEnvelope; the empty result when any layer fails.
Bytes OpenEnvelope(std::string_view bytes, const EnvelopeKey& key);
/// Undoes SealEnvelope into `payload`; false (with `payload` empty) when a layer fails, which tells a broken
/// envelope from one around an empty payload.
[[nodiscard]] bool TryOpenEnvelope(std::string_view bytes, const EnvelopeKey& key, Bytes* payload);
/// As TryOpenEnvelope, with the inflated envelope limited to `maxBytes` (see DecompressFrame).
[[nodiscard]] bool TryOpenEnvelope(std::string_view bytes, const EnvelopeKey& key, Bytes* payload, size_t maxBytes);

}  // namespace qmesh::link
