#include <cstddef>
#include <cstdint>

#include "link/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view frame(reinterpret_cast<const char*>(data), size);
    auto out = qmesh::link::DecompressFrame(frame);
    // Never more than twice the stated length.
    if (size >= 8) {
        int32_t stated;
        __builtin_memcpy(&stated, data + 4, 4);
        if (!out.empty() && (stated <= 0 || out.size() > 2 * static_cast<size_t>(stated))) __builtin_trap();
    }
    return 0;
}
