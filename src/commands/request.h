#pragma once
// Shared by the command modules (not for callers outside src/commands): building a request from the catalogue
// and reading the answer in one of the fixed answer shapes.
#include <cstdint>

#include "commands/catalogue.h"
#include "link/items.h"
#include "link/server_link.h"

namespace qmesh::commands::internal {

/// Sends `arguments` as the command `id`: item 1 is the catalogue name, then the arguments, or one empty item when
/// there are none. Uses the catalogue's wait (with the use-time-out flag) or the link's default wait.
link::Bytes Send(link::RequestSender& link, Command id, link::ItemList arguments);

/// Integer answer: the answer bytes as a 4-byte integer; -1 when the answer is empty.
int32_t ReadInteger(const link::Bytes& answer);

/// Boolean answer: the answer bytes as a boolean; false when the answer is empty.
bool ReadBoolean(const link::Bytes& answer);

/// Real answer: the answer bytes as an 8-byte real; -1.0 when the answer is empty.
double ReadReal(const link::Bytes& answer);

/// List answer: true with `items` filled when the answer parses into exactly `count` items; otherwise false
/// with `items` empty.
[[nodiscard]] bool ReadList(const link::Bytes& answer, int count, link::ItemList& items);

/// Raw text answer: the GBK bytes as UTF-8 text (empty for an empty answer).
std::string ReadRawText(const link::Bytes& answer);

}  // namespace qmesh::commands::internal
