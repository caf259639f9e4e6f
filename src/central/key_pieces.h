#pragma once
// Fresh envelope key pieces for the [link] settings of a server and its clients.
#include <string>

#include "link/envelope.h"

namespace qmesh::central {

/// New pieces of 4, 8 and 4 bytes from the kernel's random source. No byte is zero: the key text ends at the
/// first zero byte, which would shorten the key.
link::EnvelopeKey NewKeyPieces();

/// The pieces as a [link] section of the settings file (hex), ready to paste.
std::string KeyPiecesSettingsText(const link::EnvelopeKey& key);

/// True when `key` is the built-in one that every copy of the programs knows.
bool IsBuiltInKey(const link::EnvelopeKey& key);

}  // namespace qmesh::central
