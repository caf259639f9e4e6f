#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "link/frames.h"

using qmesh::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view frame(reinterpret_cast<const char*>(data), size);
    auto out = qmesh::link::DecompressFrame(frame);
    // Never more than twice the stated length.
    if (size >= 8) {
        int32_t stated;
        __builtin_memcpy(&stated, data + 4, 4);
        if (!out.empty() && (stated <= 0 || out.size() > 2 * static_cast<size_t>(stated))) __builtin_trap();
    }
    // Pieces and a limit change nothing but the limit: the frame cut where its first byte says, within a limit
    // its last byte picks, reads as the whole frame within that limit, and never holds more.
    if (size < 2) return 0;
    const size_t cut = data[0] % size;
    const size_t limit = static_cast<size_t>(data[size - 1]) << 8;
    qmesh::link::Bytes whole;
    const auto status = qmesh::link::InflateFrame(frame, limit, &whole);
    qmesh::link::FrameInflater inflater(limit);
    (void)inflater.Append(frame.substr(0, cut));
    Require(inflater.Inflated() <= limit);
    (void)inflater.Append(frame.substr(cut));
    Require(inflater.Inflated() <= limit);
    const auto pieces = inflater.Finish();
    Require(inflater.Status() == status && pieces == whole && whole.size() <= limit);
    return 0;
}
