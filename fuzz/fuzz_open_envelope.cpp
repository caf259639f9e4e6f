/*
 * Opens arbitrary bytes as an envelope with the default key, built once and kept between runs.
 */
#include <cstddef>
#include <cstdint>

#include "link/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto key = qmesh::link::EnvelopeKey::Default();
    (void)qmesh::link::OpenEnvelope(std::string_view(reinterpret_cast<const char*>(data), size), key);
    return 0;
}
