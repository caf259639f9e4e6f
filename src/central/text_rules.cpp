#include "central/text_rules.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <string>

#include "formats/line_listing.h"
#include "formats/server_listing.h"

namespace qmesh::central {

std::optional<int64_t> ParseDecimal(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

bool BreaksListings(std::string_view text) {
    const std::array<std::string_view, 8> separators = {
        formats::kServerRecordSeparator,
        formats::kServerFieldSeparator,
        formats::kBlockSeparator,
        formats::kServerSeparator,
        formats::kLineSeparator,
        formats::kPartSeparator,
        "\r",
        "\n",
    };
    for (auto s : separators)
        if (text.find(s) != std::string_view::npos) return true;
    return false;
}

bool IsIpv4(std::string_view text) {
    if (text.empty() || text.size() > 15) return false;
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

}  // namespace qmesh::central
