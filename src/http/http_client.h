#pragma once
// The HTTP client for requests outside the server link (the lookup page of the line verification, the network
// clock), on libcurl. Two variants with one options record and one response record: FetchWithHandles reports
// failures as numbered texts and returns the body as text decoded by the charset the page declares;
// FetchWithRequestObject returns the body bytes with the numeric status. Both are synchronous, keep no state
// between calls (one curl easy handle per call) and may run on several threads at once. Certificates of https
// servers are always verified.
#include <cstddef>
#include <string>

namespace qmesh::http {

/// Index into the method table (MethodVerb); a value outside 0..7 counts as GET.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;
inline constexpr int kMethodHead = 2;

/// Every field but `url` is optional. Texts are UTF-8 inside the program.
struct HttpRequestOptions {
    std::string url;                 // absolute http:// or https:// URL
    int method = kMethodGet;
    std::string postText;            // request body as text
    std::string postBytes;           // request body as bytes; sent instead of postText when not empty
    std::string cookies;             // "a=1; b=2", optionally starting with "Cookie:"
    std::string extraHeaders;        // "Name: value" lines separated by "\r\n"
    bool disableRedirect = false;
    std::string serverUser, serverPassword;  // Basic credentials for the web server (handles variant)
    std::string proxy;               // "host:port"; empty: a direct connection
    std::string proxyUser, proxyPassword;
    int timeoutSeconds = 0;          // each of resolve, connect, send, receive; 0 the variant's default, -1 see below
    bool mergeCookies = true;
    bool addDefaultHeaders = true;
    bool normaliseHeaderNames = true;
    int proxyAuthMode = 1;           // request object: 1 credentials for the proxy (plus a Proxy-Authorization
                                     // header), 0 for the server
    size_t maxBodyBytes = 16u << 20; // a longer body ends the read (handles: "713 读取数据失败!")
};

struct HttpResponse {
    std::string body;              // as received
    std::string bodyText;          // handles: the body decoded to text
    std::string headers;           // raw response headers, lines separated by "\r\n"
    std::string responseCookies;   // from the "Set-Cookie" headers, merged with the given cookies when asked
    std::string statusText;        // handles: "200 OK", or a numbered error text
    int statusCode = 0;            // request object: the numeric status
    std::string redirectLocation;  // handles: the value of the last "Location" header
};

/// The numbered error texts of FetchWithHandles (there is no 706).
namespace errors {
inline constexpr const char* kUnsupported = "700 当前系统不支持WinHttp服务!";
inline constexpr const char* kBadUrl = "701 解析URL地址失败!";
inline constexpr const char* kSession = "702 创建WinHttp会话失败!";
inline constexpr const char* kConnection = "703 创建WinHttp连接失败!";
inline constexpr const char* kRequest = "704 创建WinHttp请求失败!";
inline constexpr const char* kTimeouts = "705 设置超时时间失败!";
inline constexpr const char* kCredentials = "707 设置代理凭证失败!";
inline constexpr const char* kCookies = "708 禁止自动设置Cookies失败!";
inline constexpr const char* kRedirect = "709 重定向设置失败!";
inline constexpr const char* kHeaders = "710 设置协议头失败!";
inline constexpr const char* kSend = "711 发送请求失败!";
inline constexpr const char* kNoResponse = "712 服务器未响应!";
inline constexpr const char* kRead = "713 读取数据失败!";
}  // namespace errors

/// Sends the request; fills `response` and returns its bodyText. Time-outs: timeoutSeconds x 1000 ms when at
/// least 1, else 30000 ms. A failure sets one numbered text in statusText (see http_client.cpp for how curl's
/// failures map onto them).
std::string FetchWithHandles(const HttpRequestOptions& options, HttpResponse* response = nullptr);

/// Sends the request; fills `response` (body, headers without the status line, statusCode, responseCookies)
/// and returns the body. Time-outs: timeoutSeconds x 1000 ms when at least 1, -1 keeps curl's own, else
/// 15000 ms. A failed exchange leaves the outputs empty.
std::string FetchWithRequestObject(const HttpRequestOptions& options, HttpResponse* response = nullptr);

}  // namespace qmesh::http
