/*
 * Parses arbitrary text as a statement and formats each entry's time, then the whole input as if
 * it were one.
 */
#include "formats/statement.h"
#include "fuzz_input.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    for (const auto& entry : formats::ParseStatement(text)) (void)formats::StatementTimeCell(entry.time);
    (void)formats::StatementTimeCell(text);
    return 0;
}
