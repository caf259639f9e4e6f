/*
 * Builds the HTTP request that goes through a proxy to a lookup service, judges when the response
 * has arrived in full, and takes an address and a place out of its text. The probe's read loop
 * asks HttpMessageState after each receive and hands the collected bytes to one of the two answer
 * parsers. Those search the raw text for the JSON object, rebuild it and read its members, so text
 * that is no JSON ends as nullopt. No state is kept between calls.
 */
#include "verify/lookup_answers.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "http/header_rules.h"
#include "support/text.h"

namespace qmesh::verify {
namespace {

using nlohmann::json;

// A member as text: strings as they are, other values in JSON form, missing ones empty.
std::string Member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    // A number must not go through get<std::string>(), which throws on a type mismatch; dump()
    // turns the number 42 into the text "42".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<json> ParseObject(std::string_view text) {
    // The third argument turns exceptions off: bad JSON comes back as a discarded value, which the
    // next line rejects along with arrays and bare scalars.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// The lookup answer decoded as UTF-8; a byte that is no UTF-8 reads as "?".
std::string DecodeAnswer(std::string_view answer) { return support::GbkToUtf8(support::Utf8ToGbk(answer)); }

}  // namespace

std::optional<LineFields> ParseLineText(std::string_view text) {
    const std::vector<std::string> parts = support::SplitTextCopy(text, "/");
    // A "/" inside a field makes a sixth part, so the row is refused. "h/1080/u/p/" is refused
    // too, since its fifth field is empty.
    if (parts.size() != 5 || text.ends_with("/")) return std::nullopt;
    return LineFields{parts[0], parts[1], parts[2], parts[3]};
}

std::string LookupRequest(std::string_view requestLine, std::string_view host) {
    std::string r(requestLine);
    r += "\r\n";
    r += "Accept: application/x-ms-application, image/jpeg, application/xaml+xml, image/gif, image/pjpeg, "
         "application/x-ms-xbap, */*\r\n";
    r += "Accept-Language: zh-CN\r\n";
    r += "Accept-Encoding: gzip, deflate\r\n";
    r += "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n";
    r += "Host: " + std::string(host) + "\r\n";
    r += "Connection: Keep-Alive\r\n";
    r += "Cache-Control: no-cache\r\n";
    // The empty line ends the header block; without it the server would wait for more headers.
    r += "\r\n";
    return r;
}

std::optional<LookupAnswer> ParseLookup1Answer(std::string_view answer) {
    const std::string text = DecodeAnswer(answer);
    const size_t ip = text.find("ip");
    if (ip == std::string::npos) return std::nullopt;
    const size_t close = text.find('}', ip + 2);
    if (close == std::string::npos) return std::nullopt;
    // The piece after "ip" must continue as a JSON member: {"ip":"a","country":"X"} gives the
    // piece ":"a","country":"X" and the rebuilt object equals the source. A nested object ahead of
    // the end would cut the piece at its own brace, and the parse fails.
    const std::optional<json> object = ParseObject("{\"ip" + text.substr(ip + 2, close - ip - 2) + "}");
    if (!object || !object->contains("country")) return std::nullopt;
    LookupAnswer a{Member(*object, "ip"), Member(*object, "country") + Member(*object, "region") +
                                              Member(*object, "city") + "-" + Member(*object, "as")};
    if (a.address.empty()) return std::nullopt;
    return a;
}

std::optional<LookupAnswer> ParseLookup2Answer(std::string_view answer) {
    const std::string text = DecodeAnswer(answer);
    static constexpr std::string_view kStart = "{\"status";
    const size_t start = text.find(kStart);
    if (start == std::string::npos) return std::nullopt;
    const size_t from = start + kStart.size();
    const size_t close = text.find('}', from);
    if (close == std::string::npos) return std::nullopt;
    // Here the opening brace is part of the search text, so whatever stands before the object is
    // skipped. The object must be flat, as the first "}" ends it.
    const std::optional<json> object = ParseObject(std::string(kStart) + text.substr(from, close - from) + "}");
    if (!object || !object->contains("status")) return std::nullopt;
    LookupAnswer a{Member(*object, "query"), Member(*object, "country") + Member(*object, "regionName") +
                                                 Member(*object, "city") + "|接口2"};
    if (a.address.empty()) return std::nullopt;
    return a;
}

std::string HttpLookupResult(std::string_view page) {
    // Kept as it is when it does not parse as an object. An object with neither member gives a
    // single space.
    std::string result = http::TextBetween(page, "{IPCallBack(", ");}");
    if (const std::optional<json> object = ParseObject(result))
        result = Member(*object, "ip") + " " + Member(*object, "addr");
    return result;
}

MessageState HttpMessageState(std::string_view received) {
    const size_t headerEnd = received.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) return MessageState::Incomplete;
    // The + 2 keeps the line end of the last header, so all header lines end alike.
    const std::string_view headers = received.substr(0, headerEnd + 2);
    const std::string_view body = received.substr(headerEnd + 4);
    // Header names are case-insensitive; values are looked at line by line.
    for (std::string_view line : support::SplitText(headers, "\r\n")) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // A match at 0 plus the length of 14 makes this a whole-name comparison;
        // "Content-Length-X" would pass the first test alone.
        if (http::FindNoCase(name, "Content-Length") == 0 && name.size() == 14) {
            size_t length = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (ec != std::errc()) return MessageState::Malformed;
            // Surplus bytes do no harm: with a length of 5, a body of 7 bytes counts as complete.
            return body.size() >= length ? MessageState::Complete : MessageState::Incomplete;
        }
        if (http::FindNoCase(name, "Transfer-Encoding") == 0 && name.size() == 17 &&
            http::FindNoCase(value, "chunked") != std::string_view::npos) {
            // Walk the chunks: size line, data, "\r\n"; the zero-size chunk (and its trailer end) closes.
            size_t at = 0;
            while (true) {
                const size_t lineEnd = body.find("\r\n", at);
                if (lineEnd == std::string_view::npos) return MessageState::Incomplete;
                size_t size = 0;
                // from_chars stops at the first character that is no hex digit, so "1a;x=1" gives
                // 26 and the chunk extension is ignored.
                const auto [end, ec] = std::from_chars(body.data() + at, body.data() + lineEnd, size, 16);
                if (ec != std::errc()) return MessageState::Malformed;
                if (size == 0) {
                    return body.find("\r\n", lineEnd + 2) != std::string_view::npos ? MessageState::Complete
                                                                                     : MessageState::Incomplete;
                }
                // Must come before the sum below: a size near the top of size_t would wrap `at` to
                // a small value and send the walk backwards.
                if (size > body.size()) return MessageState::Incomplete;
                // For "3\r\nabc\r\n0\r\n\r\n" the first size line ends at 1, so `at` becomes 1 + 2
                // + 3 + 2 = 8, the start of the "0" line.
                at = lineEnd + 2 + size + 2;
                if (at > body.size()) return MessageState::Incomplete;
            }
        }
    }
    // Without either header the length is unknown, so the reader goes on until the peer closes or
    // a wait runs out.
    return MessageState::Incomplete;
}

}  // namespace qmesh::verify
