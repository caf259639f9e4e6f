// The header, cookie and charset helpers read what any web server (or a proxy in between) sends.
#include <string>

#include "fuzz_input.h"
#include "http/header_rules.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    const std::string headers = http::NormaliseHeaderNames(text);
    (void)http::HeaderValue(headers, "Date");
    (void)http::HeaderValue(text, "set-cookie");
    const std::string cookies = http::CollectResponseCookies(text);
    (void)http::MergeCookies(cookies, text.substr(0, text.size() / 2));
    (void)http::TextBetween(text, "<", ">");
    (void)http::Base64(text);
    const std::string charset = http::DeclaredCharset(text);
    if (!charset.empty()) (void)http::DecodeCharset(text, charset);
    (void)http::DecodeCharset(text, "gbk");
    (void)http::CrackUrl(std::string(text));
    return 0;
}
