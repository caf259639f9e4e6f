#include "http/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "http/header_rules.h"
#include "support/text.h"

// How curl's failures map onto the numbered texts of FetchWithHandles. Each text names the stage of the request
// that failed; curl folds several of those stages into one transfer, so the mapping is by the phase a failure
// belongs to:
//   700  curl_global_init failed (no usable HTTP library)
//   701  the URL is no absolute http/https URL (curl_url_set, or another scheme)
//   702  curl_easy_init failed, or the proxy could not be set on the handle (the session carries the proxy)
//   703  CURLOPT_URL was refused (the connection target)
//   704  the method or the request body was refused (CURLOPT_NOBODY, CURLOPT_CUSTOMREQUEST, CURLOPT_POSTFIELDS)
//   705  a time-out option was refused (CURLOPT_CONNECTTIMEOUT_MS, CURLOPT_LOW_SPEED_*)
//   707  server or proxy credentials were refused (CURLOPT_USERNAME/PASSWORD, CURLOPT_PROXYUSERNAME/PASSWORD)
//   708  the cookie engine could not be switched (CURLOPT_COOKIEFILE)
//   709  CURLOPT_FOLLOWLOCATION was refused
//   710  the header list could not be built or set (curl_slist_append, CURLOPT_HTTPHEADER)
//   711  curl_easy_perform failed before the request went out: resolving, connecting, the proxy or TLS handshake
//        (certificate errors included), sending (CURLE_COULDNT_RESOLVE_*, CURLE_COULDNT_CONNECT, CURLE_PROXY,
//        CURLE_SSL_*, CURLE_PEER_FAILED_VERIFICATION, CURLE_SEND_ERROR, or any failure with nothing sent)
//   712  curl_easy_perform failed after the request was sent and before a response header arrived (time-out,
//        CURLE_GOT_NOTHING, CURLE_RECV_ERROR, ...)
//   713  curl_easy_perform failed while the body was read; as with the platform client, the status line of the
//        headers then replaces the text, except when the body was cut at maxBodyBytes
namespace qmesh::http {
namespace {

constexpr long kHandlesDefaultTimeoutMs = 30000;
constexpr long kRequestObjectDefaultTimeoutMs = 15000;
constexpr size_t kMaxHeaderBytes = 1u << 20;

bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// What the callbacks collect during one transfer.
struct Transfer {
    std::string headers;  // of the last response only (redirects and interim answers start over)
    std::string body;
    size_t maxBody = 0;
    bool sawHeader = false;
    bool bodyCut = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
        t->body.clear();
    }
    if (t->headers.size() + line.size() > kMaxHeaderBytes) return 0;
    t->sawHeader = true;
    t->headers.append(line);
    return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body.size() + n > t->maxBody) {
        t->body.append(data, t->maxBody - t->body.size());
        t->bodyCut = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Settings both variants share: protocols, callbacks, HTTP/1.1, no signals (worker threads), no proxy from the
// environment unless given. Certificate checks stay at curl's defaults: on.
bool SetCommon(CURL* h, Transfer* t) {
    return curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_HEADERDATA, t) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEDATA, t) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) == CURLE_OK;
}

bool SetProxy(CURL* h, const std::string& proxy) {
    // An empty text also keeps curl from taking a proxy from http_proxy and friends.
    return curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)) == CURLE_OK;
}

// Each phase waits at most `ms`: resolving and connecting together, then any stretch without a byte moving.
bool SetTimeouts(CURL* h, long ms) {
    return curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (ms + 999) / 1000)) == CURLE_OK;
}

bool SetMethodAndBody(CURL* h, std::string_view verb, const std::string& body) {
    if (verb == "HEAD") return curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    if (!body.empty() || verb == "POST") {
        if (curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) != CURLE_OK ||
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str()) != CURLE_OK)
            return false;
    }
    if (verb == "GET" && body.empty()) return true;
    return curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(verb).c_str()) == CURLE_OK;
}

bool Credentials(CURL* h, CURLoption userOption, CURLoption passwordOption, CURLoption authOption,
                 const std::string& user, const std::string& password) {
    return curl_easy_setopt(h, userOption, support::Utf8ToGbk(user).c_str()) == CURLE_OK &&
           curl_easy_setopt(h, passwordOption, support::Utf8ToGbk(password).c_str()) == CURLE_OK &&
           curl_easy_setopt(h, authOption, CURLAUTH_BASIC) == CURLE_OK;
}

// Adds each non-empty "\r\n"-separated line; false when curl could not take one.
bool AppendLines(curl_slist** list, std::string_view text) {
    for (std::string_view line : support::SplitText(text, "\r\n")) {
        if (line.empty()) continue;
        curl_slist* grown = curl_slist_append(*list, std::string(line).c_str());
        if (grown == nullptr) return false;
        *list = grown;
    }
    return true;
}

bool IsSendFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SEND_ERROR:
            return true;
        default:
            return false;
    }
}

// The status code and reason phrase of the first header line ("HTTP/1.1 200 OK" gives "200 OK").
std::string StatusOf(const std::string& headers) {
    const std::string_view first = std::string_view(headers).substr(0, headers.find("\r\n"));
    return first.size() > 9 ? std::string(first.substr(9)) : std::string();
}

// The value of the last "Location: " line (case-insensitive name).
std::string LocationOf(const std::string& headers) {
    std::string location;
    for (std::string_view line : support::SplitText(headers, "\r\n"))
        if (line.size() >= 10 && FindNoCase(line.substr(0, 10), "Location: ") == 0) location = line.substr(10);
    return location;
}

}  // namespace

std::string FetchWithHandles(const HttpRequestOptions& options, HttpResponse* response) {
    HttpResponse local;
    HttpResponse& r = response ? *response : local;
    r = {};
    auto fail = [&](const char* text) {
        r.statusText = text;
        return std::string();
    };
    if (!GlobalInit()) return fail(errors::kUnsupported);
    const std::optional<UrlParts> url = CrackUrl(options.url);
    if (!url) return fail(errors::kBadUrl);

    Easy easy(curl_easy_init(), curl_easy_cleanup);
    Transfer t;
    t.maxBody = options.maxBodyBytes;
    if (!easy || !SetCommon(easy.get(), &t)) return fail(errors::kSession);
    CURL* h = easy.get();
    const std::string proxy =
        options.proxy.empty() ? "" : ProxyForScheme(HandlesProxyName(options.proxy, url->https), url->https ? "https" : "http");
    if (!SetProxy(h, proxy)) return fail(errors::kSession);
    if (!SetTimeouts(h, TimeoutMs(options.timeoutSeconds, kHandlesDefaultTimeoutMs))) return fail(errors::kTimeouts);
    if (curl_easy_setopt(h, CURLOPT_URL, options.url.c_str()) != CURLE_OK) return fail(errors::kConnection);
    const std::string_view verb = MethodVerb(options.method);
    const std::string& body = options.postBytes.empty() ? options.postText : options.postBytes;
    if (!SetMethodAndBody(h, verb, body)) return fail(errors::kRequest);

    if (!options.serverUser.empty() && !options.serverPassword.empty() &&
        !Credentials(h, CURLOPT_USERNAME, CURLOPT_PASSWORD, CURLOPT_HTTPAUTH, options.serverUser,
                     options.serverPassword))
        return fail(errors::kCredentials);
    if (!proxy.empty() && !options.proxyUser.empty() && !options.proxyPassword.empty() &&
        !Credentials(h, CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD, CURLOPT_PROXYAUTH, options.proxyUser,
                     options.proxyPassword))
        return fail(errors::kCredentials);
    // curl keeps no cookies unless its engine is on: on only when the caller brings cookies.
    if (!options.cookies.empty() && curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") != CURLE_OK)
        return fail(errors::kCookies);
    if (curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.disableRedirect ? 0L : 1L) != CURLE_OK)
        return fail(errors::kRedirect);

    const std::string headerText = BuildHandlesHeaders(options.extraHeaders, verb, options.cookies,
                                                       options.addDefaultHeaders, options.normaliseHeaderNames);
    curl_slist* rawList = nullptr;
    const bool listed = AppendLines(&rawList, headerText) && AppendLines(&rawList, "Expect:");
    Headers list(rawList, curl_slist_free_all);
    if (!listed || curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) != CURLE_OK) return fail(errors::kHeaders);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        long sent = 0;
        curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
        if (!t.sawHeader) return fail(IsSendFailure(code) || sent == 0 ? errors::kSend : errors::kNoResponse);
        r.statusText = errors::kRead;
    }
    if (t.headers.empty()) return r.bodyText;
    r.headers = t.headers;
    if (!t.bodyCut) r.statusText = StatusOf(t.headers);
    r.responseCookies = CollectResponseCookies(r.headers);
    r.redirectLocation = LocationOf(r.headers);
    if (options.mergeCookies && !options.cookies.empty())
        r.responseCookies = MergeCookies(options.cookies, r.responseCookies);
    r.body = std::move(t.body);
    r.bodyText = support::GbkToUtf8(r.body);
    // The tag is looked for in the bytes as they came: converted, a UTF-8 page grows and could push it past 1024.
    if (const std::string charset = DeclaredCharset(r.body); !charset.empty()) {
        if (std::optional<std::string> decoded = DecodeCharset(r.body, charset)) r.bodyText = std::move(*decoded);
    }
    return r.bodyText;
}

std::string FetchWithRequestObject(const HttpRequestOptions& options, HttpResponse* response) {
    HttpResponse local;
    HttpResponse& r = response ? *response : local;
    r = {};
    if (!GlobalInit()) return {};
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    Transfer t;
    t.maxBody = options.maxBodyBytes;
    if (!easy || !SetCommon(easy.get(), &t)) return {};
    CURL* h = easy.get();
    const bool https = options.url.starts_with("https:");
    if (options.timeoutSeconds != -1 &&
        !SetTimeouts(h, TimeoutMs(options.timeoutSeconds, kRequestObjectDefaultTimeoutMs)))
        return {};
    if (!SetProxy(h, options.proxy)) return {};
    const std::string_view verb = MethodVerb(options.method);
    const std::string& body = options.postBytes.empty() ? options.postText : options.postBytes;
    if (curl_easy_setopt(h, CURLOPT_URL, options.url.c_str()) != CURLE_OK || !SetMethodAndBody(h, verb, body) ||
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.disableRedirect ? 0L : 1L) != CURLE_OK)
        return {};

    std::string headerText = BuildRequestObjectHeaders(options.extraHeaders, verb, options.url,
                                                       options.addDefaultHeaders, options.normaliseHeaderNames);
    curl_slist* rawList = nullptr;
    curl_slist* rawProxyList = nullptr;
    bool listed = true;
    if (!options.proxy.empty() && !options.proxyUser.empty()) {
        const bool forProxy = options.proxyAuthMode == 1;
        if (!(forProxy ? Credentials(h, CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD, CURLOPT_PROXYAUTH,
                                     options.proxyUser, options.proxyPassword)
                       : Credentials(h, CURLOPT_USERNAME, CURLOPT_PASSWORD, CURLOPT_HTTPAUTH, options.proxyUser,
                                     options.proxyPassword)))
            return {};
        if (forProxy) {
            // Sent to the proxy only: with an https URL the tunnel request carries it, never the origin server.
            const std::string line = "Proxy-Authorization: Basic " +
                                     Base64(support::Utf8ToGbk(options.proxyUser + ":" + options.proxyPassword));
            listed = AppendLines(https ? &rawProxyList : &rawList, line);
        }
    }
    std::string cookies = options.cookies;
    if (!cookies.empty()) {
        for (size_t at = FindNoCase(cookies, "Cookie:"); at != std::string::npos; at = FindNoCase(cookies, "Cookie:", at))
            cookies.erase(at, 7);
        cookies = cookies.substr(0, cookies.find("\r\n"));
        const size_t b = cookies.find_first_not_of(' ');
        cookies = b == std::string::npos ? std::string() : cookies.substr(b);
        if (!cookies.empty()) listed = listed && AppendLines(&rawList, "Cookie: " + cookies);
    }
    // One header per non-empty line: the name before the first ":", the value behind it, both trimmed.
    const bool oneHeader = headerText.find("\r\n") == std::string::npos;
    for (std::string_view line : support::SplitText(headerText, "\r\n")) {
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        auto trim = [](std::string_view s) {
            const size_t b = s.find_first_not_of(' ');
            return b == std::string_view::npos ? std::string() : std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
        };
        const std::string name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
        if (name.empty() || (!oneHeader && name == "Connection" && value == "keep-alive")) continue;
        listed = listed && AppendLines(&rawList, value.empty() ? name + ";" : name + ": " + value);
    }
    listed = listed && AppendLines(&rawList, "Expect:");
    Headers list(rawList, curl_slist_free_all), proxyList(rawProxyList, curl_slist_free_all);
    if (!listed || curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxyList.get()) != CURLE_OK)
        return {};

    if (curl_easy_perform(h) != CURLE_OK || t.bodyCut) return {};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    r.statusCode = static_cast<int>(status);
    const size_t firstBreak = t.headers.find("\r\n");
    r.headers = firstBreak == std::string::npos ? std::string() : t.headers.substr(firstBreak + 2);
    r.responseCookies = CollectResponseCookies(r.headers);
    if (options.mergeCookies) r.responseCookies = MergeCookies(options.cookies, r.responseCookies);
    r.body = std::move(t.body);
    return r.body;
}

}  // namespace qmesh::http
