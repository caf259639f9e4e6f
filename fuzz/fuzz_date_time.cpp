#include "fuzz_input.h"
#include "support/date_time.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto oleDate = support::ParseDateTimeText(fuzz::Text(data, size))) {
        // A date-time that reads is written back in the form that reads to the same second.
        const std::string text = support::FormatDateTimeText(*oleDate);
        const auto again = support::ParseDateTimeText(text);
        fuzz::Require(again.has_value());
        fuzz::Require(support::OleDateToSeconds(*again) == support::OleDateToSeconds(*oleDate));
        (void)support::FormatIsoDateTime(*oleDate);
        (void)support::CivilFromOleDate(*oleDate);
    }
    return 0;
}
