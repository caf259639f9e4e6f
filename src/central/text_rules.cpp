/*
 * Checks texts before they are stored in or sent through the GBK, separator-based formats: number
 * parsing, a search for separators, a size and byte-pair check, and an IPv4 check. The functions
 * share no state and can be called in any order, but BreaksListings and FitsField answer different
 * questions, so a field may need both.
 */
#include "central/text_rules.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <string>

#include "central/field_limits.h"
#include "formats/line_listing.h"
#include "formats/server_listing.h"
#include "support/text.h"

namespace qmesh::central {

std::optional<int64_t> ParseDecimal(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12 " fails on ptr, "+5" on ec,
    // and a number beyond int64_t on ec as well.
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

// With maxBytes 20, 33 bytes of UTF-8 give 22 and are refused at once, while 32 give 20 and go on
// to the encoding.
bool FitsField(std::string_view utf8, size_t maxBytes) {
    // No GBK text is shorter than two thirds of its UTF-8 (three bytes of a CJK character become two): a text far
    // too long is refused before it is encoded.
    if (utf8.size() / 3 * 2 > maxBytes) return false;
    const std::string gbk = support::Utf8ToGbk(utf8);
    if (gbk.size() > maxBytes) return false;
    for (size_t i = 0; i < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead == 0x80 || lead == 0xFF || i + 1 == gbk.size()) return false;
        const auto trail = static_cast<unsigned char>(gbk[i + 1]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;  // 0x30..0x39 starts four bytes
        i += 2;
    }
    return true;
}

bool IsIpv4(std::string_view text) {
    if (text.empty() || text.size() > 15) return false;
    // inet_pton needs a terminated string, which a view does not promise, hence the copy. The
    // limit of 15 is the length of four three-digit numbers with their dots.
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

}  // namespace qmesh::central
