/*
 * Parses arbitrary bytes as a server listing, traps on a record without entry addresses or with
 * '&' in its node name, and looks up node names.
 */
#include "formats/server_listing.h"
#include "fuzz_input.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const auto& record : formats::ParseServerListing(fuzz::Text(data, size))) {
        fuzz::Require(!record.entryIps.empty());
        fuzz::Require(record.nodeName.find('&') == std::string::npos);
        for (const auto& ip : record.entryIps) (void)formats::NodeNameOfEntry(ip);
    }
    (void)formats::NodeNameOfEntry(fuzz::Text(data, size));
    return 0;
}
