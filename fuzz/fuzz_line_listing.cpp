#include "formats/line_listing.h"
#include "fuzz_input.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view listing = fuzz::Text(data, size);
    const auto records = formats::ParseLineListing(listing);
    fuzz::Require(records.size() <= formats::EstimateListingLines(listing));
    size_t visited = 0;
    formats::ForEachListedLine(listing, [&](const formats::LineView& line) {
        fuzz::Require(formats::RecordOf(line) == records.at(visited));
        ++visited;
    });
    fuzz::Require(visited == records.size());
    return 0;
}
