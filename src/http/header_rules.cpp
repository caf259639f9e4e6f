/*
 * Turns request options into header text and proxy choice before a transfer, and reads cookies and
 * page text out of the answer after it. For the handles variant the path runs from CrackUrl
 * through HandlesProxyName and ProxyForScheme to BuildHandlesHeaders; the request-object variant
 * uses BuildRequestObjectHeaders, and Base64 for its proxy credentials. On the way back
 * CollectResponseCookies feeds MergeCookies in both, and DeclaredCharset names the charset that
 * DecodeCharset converts from in the handles variant. Header texts are plain strings with "\r\n"
 * between lines, so the builders and the readers must agree on where those breaks stand. The only
 * state kept between calls is one constant regex.
 */
#include "http/header_rules.h"

#include <curl/curl.h>
#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <regex>
#include <vector>

#include "support/text.h"

namespace qmesh::http {
namespace {

// ASCII only and independent of the locale: bytes of 0x80 and above pass through unchanged, so
// UTF-8 text is not damaged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ContainsNoCase(std::string_view text, std::string_view what) {
    return FindNoCase(text, what) != std::string_view::npos;
}

std::string Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: an empty text matches at every position and the loop
// would not end.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
    if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
    // Adding the length on the left avoids an unsigned subtraction that would wrap when `what` is
    // longer than `text`; a `from` past the end simply skips the loop.
    for (size_t i = from; i + what.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < what.size() && Lower(text[i + k]) == Lower(what[k])) ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

std::string_view MethodVerb(int method) {
    static constexpr std::array<std::string_view, 8> kVerbs = {"GET",     "POST",   "HEAD",  "PUT",
                                                                "OPTIONS", "DELETE", "TRACE", "CONNECT"};
    return method >= 0 && method < static_cast<int>(kVerbs.size()) ? kVerbs[method] : kVerbs[0];
}

long TimeoutMs(int timeoutSeconds, long fallbackMs) {
    return timeoutSeconds >= 1 ? static_cast<long>(timeoutSeconds) * 1000 : fallbackMs;
}

std::string HandlesProxyName(std::string_view proxy, bool https) {
    return https ? std::string(proxy) : "http=" + std::string(proxy);
}

// Reads back what HandlesProxyName wrote: "http=p:80" asked for "http" gives "p:80". In
// "http=a:1;b:2" asked for "https", the first entry does not match, and "b:2" is returned once the
// list is exhausted.
std::string ProxyForScheme(std::string_view proxyName, std::string_view scheme) {
    std::string plain;
    size_t i = 0;
    while (i < proxyName.size()) {
        // With no separator left, find_first_of gives npos; the minimum turns it into the text's
        // length, so `i` lands just past the end and the loop stops after this entry. Repeated
        // separators yield empty entries, which are skipped.
        const size_t end = std::min(proxyName.find_first_of("; ", i), proxyName.size());
        const std::string_view entry = proxyName.substr(i, end - i);
        i = end + 1;
        if (entry.empty()) continue;
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (plain.empty()) plain = entry;
        } else if (entry.substr(0, eq) == scheme) {
            return std::string(entry.substr(eq + 1));
        }
    }
    return plain;
}

std::optional<UrlParts> CrackUrl(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // curl allocates each part, so it is copied and freed here. A part the URL lacks comes back as
    // nullopt, which is how a missing query is told apart below.
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
        std::string value(text);
        curl_free(text);
        return value;
    };
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty() || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    // The URL as written decides whether a path was given: curl reports "/" for none.
    const size_t authority = url.find("//");
    const size_t pathStart = url.find_first_of("/?#", authority == std::string::npos ? 0 : authority + 2);
    UrlParts parts;
    parts.https = *scheme == "https";
    parts.host = *host;
    parts.port = std::stoi(*port);
    const std::string path = pathStart == std::string::npos || url[pathStart] != '/' ? "" : part(CURLUPART_PATH).value_or("");
    const auto query = part(CURLUPART_QUERY);
    parts.objectName = path.empty() ? "/" : path + (query ? "?" + *query : "");
    return parts;
}

// The caller's headers come first, and a default is added only when its name is not found there,
// so the caller's value wins. The result goes to a line splitter that skips empty lines, so extra
// breaks in it do no harm.
std::string BuildHandlesHeaders(std::string_view extraHeaders, std::string_view verb, std::string_view cookies,
                                bool addDefaultHeaders, bool normaliseHeaderNames) {
    std::string text = extraHeaders.empty() ? std::string() : std::string(extraHeaders) + "\r\n";
    if (addDefaultHeaders) {
        struct Default {
            std::string_view search, line;
            bool postOnly;
        };
        // The colon in each search text keeps "Accept: " from matching inside "Accept-Encoding: "
        // or "Accept-Language: ", which would suppress the plain Accept line.
        static constexpr Default kDefaults[] = {
            {"User-Agent: ", "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n",
             false},
            {"Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n", false},
            {"Accept-Encoding: ", "Accept-Encoding: gbk, GB2312\r\n", false},
            {"Accept-Language: ", "Accept-Language: zh-cn\r\n", false},
            {"Content-Type:", "Content-Type: application/x-www-form-urlencoded\r\n", true},
            {"Cache-Control: ", "Cache-Control: no-cache\r\n", false},
        };
        for (const auto& d : kDefaults) {
            if (d.postOnly && verb != "POST") continue;
            if (!ContainsNoCase(text, d.search)) text += d.line;
        }
    }
    // Done before the Connection test because that test is case-sensitive: a caller's "connection:
    // keep-alive" is recognised only once its initial is a capital.
    if (normaliseHeaderNames) text = NormaliseHeaderNames(text);
    if (text.find("Connection") != std::string::npos && HeaderValue(text, "Connection") == "keep-alive")
        text = ReplaceAll(text, "Connection: keep-alive\r\n", "");
    if (!ContainsNoCase(text, "Cookie:") && !cookies.empty()) {
        // The leading break is needed after normalising, which leaves no "\r\n" behind the last
        // line; without it the cookie would run into the previous header's value. Cookies that
        // already carry "Cookie:" get no second prefix.
        text += ContainsNoCase(cookies, "Cookie:") ? "\r\n" + std::string(cookies) + "\r\n"
                                                   : "\r\nCookie: " + std::string(cookies) + "\r\n";
    }
    return text;
}

// Each default brings its own leading "\r\n" and none follows the last. With empty `extraHeaders`
// the text therefore begins with an empty line, which the caller skips when it splits the text.
std::string BuildRequestObjectHeaders(std::string_view extraHeaders, std::string_view verb, std::string_view url,
                                      bool addDefaultHeaders, bool normaliseHeaderNames) {
    std::string text(extraHeaders);
    if (addDefaultHeaders) {
        if (!ContainsNoCase(text, "Accept:")) text += "\r\nAccept: */*";
        if (!ContainsNoCase(text, "Referer:")) text += "\r\nReferer: " + std::string(url);
        if (!ContainsNoCase(text, "Accept-Language:")) text += "\r\nAccept-Language: zh-cn";
        if (!ContainsNoCase(text, "User-Agent:"))
            text += "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
        if (verb == "POST" && !ContainsNoCase(text, "Content-Type:"))
            text += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (normaliseHeaderNames) text = NormaliseHeaderNames(text);
    return text;
}

std::string NormaliseHeaderNames(std::string_view headers) {
    std::vector<std::string> lines;
    for (std::string_view line : support::SplitText(headers, "\r\n")) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        // Only the initials are raised and the other letters stay as written: "content-type"
        // becomes "Content-Type", while "ETAG" is left alone.
        for (size_t i = 0; i < name.size(); ++i)
            if (i == 0 || name[i - 1] == '-') name[i] = Upper(name[i]);
        lines.push_back(name + std::string(line.substr(colon)));
    }
    return support::JoinText(lines, "\r\n");
}

std::string HeaderValue(std::string_view headers, std::string_view name) {
    const std::string key = std::string(name) + ": ";
    for (std::string_view line : support::SplitText(headers, "\r\n")) {
        if (!line.starts_with(name)) continue;
        const size_t at = line.rfind(key);
        return at == std::string_view::npos ? std::string() : std::string(line.substr(at + key.size()));
    }
    return {};
}

std::string TextBetween(std::string_view text, std::string_view start, std::string_view end, size_t from,
                        bool ignoreCase) {
    const std::string s = ReplaceAll(std::string(start), "#引号", "\"");
    const std::string e = ReplaceAll(std::string(end), "#引号", "\"");
    auto find = [&](std::string_view what, size_t at) { return ignoreCase ? FindNoCase(text, what, at) : text.find(what, at); };
    if (from > text.size()) return {};
    const size_t a = find(s, from);
    if (a == std::string_view::npos) return {};
    // Searching from behind the start marker lets both markers be the same text and keeps the
    // length below from going negative.
    const size_t b = find(e, a + s.size());
    if (b == std::string_view::npos) return {};
    return std::string(text.substr(a + s.size(), b - a - s.size()));
}

std::string CollectResponseCookies(std::string_view headers) {
    std::string collected;
    for (std::string_view line : support::SplitText(headers, "\r\n")) {
        const size_t sep = line.find(": ");
        if (sep == std::string_view::npos || line.substr(0, sep) != "Set-Cookie") continue;
        std::string cookie;
        if (line.find(';') != std::string_view::npos) {
            // "Set-Cookie: a=1; Path=/" gives " a=1" here and "a=1" after trimming; the attributes
            // behind the first ";" are not part of the cookie.
            cookie = TextBetween(line, "Set-Cookie:", ";");
        } else {
            cookie = ReplaceAll(std::string(line), "Set-Cookie:", "");
        }
        collected += Trim(cookie) + "; ";
    }
    if (collected.ends_with("; ")) collected.resize(collected.size() - 2);
    return collected;
}

// Example: old "a=1; b=2; c=5" and new "a=3; c=deleted" give "a=3; b=2". The deleted cookie must
// stay in the list until the old ones are compared, because it is what keeps the old "c=5" out;
// only then is it dropped itself.
std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies) {
    auto prepare = [](std::string_view text) {
        std::string t = Trim(text);
        // A closing ";" gets its blank back after trimming, so the "; " split separates it from
        // the last cookie instead of leaving it in the value. The empty piece this makes is erased
        // below. The pieces are copies because `t` ends with this call.
        if (t.ends_with(';')) t += ' ';
        std::vector<std::string> cookies = support::SplitTextCopy(t, "; ");
        std::erase(cookies, std::string());  // an empty text holds no cookie
        return cookies;
    };
    auto nameOf = [](const std::string& cookie) { return Trim(std::string_view(cookie).substr(0, cookie.find('='))); };
    std::vector<std::string> list = prepare(newCookies);
    for (const std::string& old : prepare(oldCookies)) {
        const std::string name = nameOf(old);
        bool known = false;
        for (const std::string& c : list) known = known || nameOf(c) == name;
        if (!known) list.push_back(old);
    }
    std::vector<std::string> kept;
    for (const std::string& c : list) {
        if (c.size() >= 8 && c.ends_with("=deleted")) continue;
        bool seen = false;
        for (const std::string& k : kept) seen = seen || k == c;
        if (!seen) kept.push_back(c);
    }
    return support::JoinText(kept, "; ");
}

std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        // The step through unsigned char matters where char is signed: a byte such as 0xFF would
        // otherwise extend its sign over the other bits of the group. The single byte "M" (0x4D)
        // gives indexes 19 and 16 and two pads: "TQ==".
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (n > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string DeclaredCharset(std::string_view body) {
    static const std::regex kMeta("<meta.+?charset=[^\\w]?([-\\w]+)", std::regex::icase | std::regex::ECMAScript);
    // The named copy must outlive the match, since the match results point into it. It also sets
    // the limit: a tag whose charset lies beyond the first 1024 bytes is not found.
    const std::string head(body.substr(0, 1024));
    std::smatch m;
    if (!std::regex_search(head, m, kMeta)) return {};
    return m[1].str();
}

// Converts until iconv stops, handles the reason and resumes from where `src` and `written` stand.
// For UTF-8 input "a", 0xFF, "b" the output is "a", the three bytes of U+FFFD, "b". When nullopt
// comes back, FetchWithHandles keeps its text converted from GBK.
std::optional<std::string> DecodeCharset(std::string_view bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(bytes.data());
    size_t srcLeft = bytes.size();
    size_t written = 0;
    while (srcLeft > 0) {
        // Taken afresh on each pass, because growing `out` may move its buffer.
        char* dst = out.data() + written;
        size_t dstLeft = out.size() - written;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Updated before the result is looked at: iconv may have converted part of the input
        // before it failed, and that output must be kept.
        written = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // An invalid or cut-off sequence: mark the byte and go on after it.
        static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
        if (out.size() - written < kReplacement.size()) out.resize(out.size() * 2 + kReplacement.size());
        out.replace(written, kReplacement.size(), kReplacement);
        written += kReplacement.size();
        ++src;
        --srcLeft;
        // Returns the converter to its initial shift state, so a stateful charset does not carry a
        // state from before the bad byte into the rest.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.resize(written);
    return out;
}

}  // namespace qmesh::http
