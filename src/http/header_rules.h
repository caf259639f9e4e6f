#pragma once
// The text rules of the HTTP client: request header texts, header and cookie helpers, Base64, the declared
// charset of a page. Pure functions, no network.
#include <optional>
#include <string>
#include <string_view>

namespace qmesh::http {

/// The method table: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; any other value is GET.
std::string_view MethodVerb(int method);

/// The time-out of each phase in milliseconds: seconds x 1000 when at least 1, else `fallbackMs`.
long TimeoutMs(int timeoutSeconds, long fallbackMs);

/// The proxy name of the handles variant: "http=" + proxy for an http URL, the proxy alone for https.
std::string HandlesProxyName(std::string_view proxy, bool https);

/// The proxy that a named-proxy list ("host:port", or entries "scheme=host:port" separated by ";" or blanks)
/// gives for a URL of the scheme: the entry of that scheme, else the first entry without one; empty for none.
std::string ProxyForScheme(std::string_view proxyName, std::string_view scheme);

/// The URL split as the handles variant needs it. `objectName` is "/" for an empty path, else the path followed
/// by the query string with its "?". nullopt when the text is no absolute http or https URL.
struct UrlParts {
    bool https = false;
    std::string host;
    int port = 0;
    std::string objectName;
};
std::optional<UrlParts> CrackUrl(const std::string& url);

/// The header text of the handles variant: `extraHeaders` + "\r\n", the default headers that are missing
/// (case-insensitive search), name normalising, the "Connection: keep-alive" rule and the cookie line.
std::string BuildHandlesHeaders(std::string_view extraHeaders, std::string_view verb, std::string_view cookies,
                                bool addDefaultHeaders, bool normaliseHeaderNames);

/// The header text of the request-object variant: `extraHeaders` with the missing default headers appended
/// ("\r\nAccept: */*", "\r\nReferer: " + url, ...) and, when asked, normalised names.
std::string BuildRequestObjectHeaders(std::string_view extraHeaders, std::string_view verb, std::string_view url,
                                      bool addDefaultHeaders, bool normaliseHeaderNames);

/// Rewrites header names with capital initials (each "-"-separated part); drops lines without ":"; lines joined
/// by "\r\n" without one after the last.
std::string NormaliseHeaderNames(std::string_view headers);

/// The value of the first line that starts with `name` (case-sensitive): the text after the last occurrence of
/// name + ": " in that line. Empty when there is no such line.
std::string HeaderValue(std::string_view headers, std::string_view name);

/// The text behind `start` (searched from `from`) up to the next `end`; empty when either is missing. "#引号"
/// in a marker stands for a double quote. `ignoreCase` compares ASCII letters without case.
std::string TextBetween(std::string_view text, std::string_view start, std::string_view end, size_t from = 0,
                        bool ignoreCase = false);

/// The name=value pairs of the "Set-Cookie" header lines, joined by "; ".
std::string CollectResponseCookies(std::string_view headers);

/// New cookies first, then the old ones whose names the new ones lack; "=deleted" cookies and exact duplicates
/// are dropped.
std::string MergeCookies(std::string_view oldCookies, std::string_view newCookies);

/// RFC 4648 Base64 with the standard alphabet and "=" padding; empty for an empty input.
std::string Base64(std::string_view bytes);

/// The charset a page declares in a `<meta ... charset=...>` tag within its first 1024 bytes; empty when none.
std::string DeclaredCharset(std::string_view body);

/// Decodes `bytes` from `charset` into UTF-8; an invalid sequence becomes U+FFFD per byte. nullopt when the
/// charset is unknown.
std::optional<std::string> DecodeCharset(std::string_view bytes, const std::string& charset);

/// ASCII case-insensitive search; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0);

}  // namespace qmesh::http
