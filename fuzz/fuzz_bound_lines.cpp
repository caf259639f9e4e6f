/*
 * Feeds arbitrary text to the bound-lines parser, then takes the node name from each parsed line's
 * server field.
 */
#include "formats/bound_lines.h"
#include "fuzz_input.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const formats::BoundLines bound = formats::ParseBoundLines(fuzz::Text(data, size));
    for (const auto& line : bound.lines) (void)formats::BoundLineNodeName(line.server);
    return 0;
}
