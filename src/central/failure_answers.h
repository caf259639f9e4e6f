#pragma once
// The answer a writing command gives when nothing could be stored (the database stayed locked): its own failure
// result, where it has one. The others get no answer, which tells the client to read the outcome back.
#include <optional>

#include "link/items.h"
#include "protocol/catalogue.h"

namespace qmesh::central {

std::optional<link::Bytes> NothingStoredAnswer(protocol::Command command);

}  // namespace qmesh::central
