/*
 * Checks that the ways of reading a line listing agree: the parsed records against the estimate
 * and the visitor, then the GBK visitor against a parse of the converted text. Records must match
 * in order and in number.
 */
#include "formats/line_listing.h"
#include "fuzz_input.h"
#include "support/text.h"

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

    // Read as GBK a few lines at a time, the listing gives what its whole conversion gives.
    const auto converted = formats::ParseLineListing(support::GbkToUtf8(listing));
    size_t read = 0;
    // The last argument stays between 1 and 64 and is never 0: an input of 130 bytes gives 1 + 2 =
    // 3.
    formats::ForEachListedLineOfGbk(
        listing,
        [&](const formats::LineView& line) {
            fuzz::Require(read < converted.size() && formats::RecordOf(line) == converted[read]);
            ++read;
        },
        1 + size % 64);
    fuzz::Require(read == converted.size());
    return 0;
}
