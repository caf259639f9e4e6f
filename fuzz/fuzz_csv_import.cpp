/*
 * Feeds arbitrary text to the CSV parser and the line import, and traps if an import returns both
 * an error and rows.
 */
#include "cli/line_csv.h"
#include "fuzz_input.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    (void)cli::ParseCsv(text);
    const cli::LineImport import = cli::ReadLineImport(text);
    fuzz::Require(import.error.empty() || import.rows.empty());
    return 0;
}
