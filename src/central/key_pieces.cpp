/*
 * Makes random key pieces without zero bytes, prints them as settings text and tells whether a key
 * is the built-in one.
 */
#include "central/key_pieces.h"

#include "central/secrets.h"
#include "support/settings.h"

namespace qmesh::central {
namespace {

std::string NonZeroRandomBytes(size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
        // Zero bytes are skipped, not replaced, so a draw can fall short: for a count of 4, a draw
        // with one zero keeps 3 bytes and the next draw gives just the last.
        for (char byte : RandomBytes(count)) {
            if (byte != '\0' && bytes.size() < count) bytes.push_back(byte);
        }
    }
    return bytes;
}

}  // namespace

link::EnvelopeKey NewKeyPieces() { return {NonZeroRandomBytes(4), NonZeroRandomBytes(8), NonZeroRandomBytes(4)}; }

std::string KeyPiecesSettingsText(const link::EnvelopeKey& key) {
    return "; New link key pieces: the same in the settings of the server, of every console and of qmeshctl.\n"
           "[link]\n"
           "key_prefix = " + support::BytesToHex(key.prefix) + "\n"
           "key_middle = " + support::BytesToHex(key.middle) + "\n"
           "key_suffix = " + support::BytesToHex(key.suffix) + "\n";
}

bool IsBuiltInKey(const link::EnvelopeKey& key) { return key.KeyText() == link::EnvelopeKey::Default().KeyText(); }

}  // namespace qmesh::central
