/*
 * Random values come from one byte source that ends the process when it fails, so tokens and drawn
 * texts need no error path. HashPassword gives the same result for the same input. PasswordMatches
 * relies on that and repeats it, so the salt and iteration count used for a hash must be kept with
 * it.
 */
#include "support/random_bytes.h"
#include "central/secrets.h"

#include <nettle/pbkdf2.h>

#include <cerrno>
#include <cstdint>

#include "support/settings.h"

namespace qmesh::central {

std::string RandomBytes(size_t count) {
    std::string bytes(count, '\0');
    // No randomness means no safe token or salt; never fall back to a weak source.
    if (!support::FillRandomBytes(bytes.data(), count)) std::abort();
    return bytes;
}

// The alphabet must hold 1 to 256 characters: its size is a divisor, and above 256 limit becomes 0
// and no byte would pass.
std::string RandomText(size_t length, std::string_view alphabet) {
    std::string text;
    text.reserve(length);
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    while (text.size() < length) {
        for (unsigned char byte : RandomBytes(length - text.size() + 8)) {
            // With 62 characters limit is 248. Bytes 248 to 255 would give the first 8 characters
            // a fifth chance where the others have four.
            if (byte >= limit) continue;
            text.push_back(alphabet[byte % alphabet.size()]);
            if (text.size() == length) break;
        }
    }
    return text;
}

std::string NewToken() { return support::BytesToHex(RandomBytes(16)); }

std::string HashPassword(std::string_view password, std::string_view salt, int iterations) {
    std::string hash(32, '\0');
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                       static_cast<unsigned>(iterations > 0 ? iterations : 1), salt.size(),
                       reinterpret_cast<const uint8_t*>(salt.data()), hash.size(),
                       reinterpret_cast<uint8_t*>(hash.data()));
    return hash;
}

bool PasswordMatches(std::string_view password, std::string_view salt, int iterations, std::string_view hash) {
    const std::string computed = HashPassword(password, salt, iterations);
    // The loop below indexes both strings by hash.size(), so a stored hash of another length must
    // end here.
    if (computed.size() != hash.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < hash.size(); ++i) diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
    return diff == 0;
}

}  // namespace qmesh::central
