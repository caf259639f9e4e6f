#pragma once
// Compression frames that inflate to far more than they are: the answers of a hostile server, built in
// milliseconds rather than by deflating a gigabyte.
#include <cstddef>

#include "link/items.h"

namespace qmesh::testpeer {

/// A zlib stream of `size` zero bytes (about a thousandth of that long).
link::Bytes ZeroStream(size_t size);

/// A compression frame stating `stated` bytes whose stream inflates to `size` zero bytes.
link::Bytes ZeroFrame(size_t stated, size_t size);

}  // namespace qmesh::testpeer
