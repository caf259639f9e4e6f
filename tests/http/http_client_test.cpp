// Both client variants against a loopback web service and a real tinyproxy.
#include "http/http_client.h"

#include <gtest/gtest.h>

#include "netpeers/clean_environment.h"
#include "netpeers/local_web.h"
#include "netpeers/proxy_daemons.h"

using namespace qmesh;
using namespace qmesh::http;
using netpeers::LocalWeb;

namespace {

// GoogleTest builds a new fixture object for each test, so every test gets its own LocalWeb, and
// pages or a last request do not carry over to the next.
class HttpClientTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture and its LocalWeb are constructed.
    static void SetUpTestSuite() { netpeers::ClearQmeshEnvironment(); }
    LocalWeb web;
};

// Counts the lines of a request head that start with `name` in any letter case.
int HeaderCount(const std::string& head, const std::string& name) {
    int count = 0;
    // Starting at the first line break skips the request line. `name` should include the colon:
    // "Accept:" does not count "Accept-Encoding:", while "Accept" would.
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
        if (strncasecmp(head.c_str() + at + 2, name.c_str(), name.size()) == 0) ++count;
    return count;
}

TEST_F(HttpClientTest, HandlesRequestLineStatusAndHeaders) {
    web.SetPage("/a/b.jsp", {"hello", "Set-Cookie: s=1; Path=/\r\nSet-Cookie: t=2\r\n"});
    struct Case {
        std::string path;
        int method;
        std::string requestLine;
    };
    // The path and query must arrive as given; "%20" must not be escaped a second time. The same
    // page serves each method, so only the request line and the content type differ.
    const Case cases[] = {
        {"/a/b.jsp?x=1&y=%20", kMethodGet, "GET /a/b.jsp?x=1&y=%20 HTTP/1.1"},
        {"/a/b.jsp", 9, "GET /a/b.jsp HTTP/1.1"},  // outside the table: GET
        {"/a/b.jsp", kMethodPost, "POST /a/b.jsp HTTP/1.1"},
        {"/a/b.jsp", 5, "DELETE /a/b.jsp HTTP/1.1"},
    };
    for (const auto& c : cases) {
        HttpRequestOptions options;
        options.url = web.Url(c.path);
        options.method = c.method;
        // Names are in lower case on purpose: the checks below expect them with capitals on the
        // wire, and no second Accept line from the defaults.
        options.extraHeaders = "accept: */*\r\nx-custom-name: v";
        options.cookies = "old=1; t=0";
        HttpResponse response;
        EXPECT_EQ(FetchWithHandles(options, &response), "hello") << c.requestLine;
        EXPECT_EQ(response.statusText, "200 OK");
        // The server's cookies are merged over those sent: s=1 and t=2 come first, t=2 replaces
        // t=0, and old=1 is kept. The request itself still carried "old=1; t=0", as checked below.
        EXPECT_EQ(response.responseCookies, "s=1; t=2; old=1");
        const std::string head = web.LastRequest();
        EXPECT_TRUE(head.starts_with(c.requestLine + "\r\n")) << head;
        EXPECT_EQ(HeaderCount(head, "Accept:"), 1) << head;  // the caller's, not doubled by a default
        EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nX-Custom-Name: v\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/5.0 (compatible; MSIE 9.0;"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nCookie: old=1; t=0\r\n"), std::string::npos) << head;
        // The content type for forms goes with POST alone; DELETE, which has no table default
        // either, must not carry it.
        EXPECT_EQ(HeaderCount(head, "Content-Type:"), c.method == kMethodPost ? 1 : 0) << head;
    }
}

TEST_F(HttpClientTest, HandlesDecodesTheDeclaredCharset) {
    web.SetPage("/utf8", {"<html><head><meta charset=\"utf-8\"></head>中文页面</html>", ""});
    web.SetPage("/gbk", {"<html>\xd6\xd0\xce\xc4</html>", ""});  // no tag: the bytes read as GBK
    web.SetPage("/gbk-declared", {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                                  "\xd6\xd0\xce\xc4", ""});
    HttpRequestOptions options;
    options.url = web.Url("/utf8");
    EXPECT_EQ(FetchWithHandles(options), "<html><head><meta charset=\"utf-8\"></head>中文页面</html>");
    options.url = web.Url("/gbk");
    EXPECT_EQ(FetchWithHandles(options), "<html>中文</html>");
    // 300 Chinese characters before the tag: 900 bytes as sent, more than 1024 once taken as GBK and converted.
    std::string title;
    // The tag starts at byte 915 of the page (7 + 900 + 8), within the first 1024. Read as GBK,
    // 900 bytes make about 450 characters, or some 1350 bytes in UTF-8, which would push the tag
    // out of range. The charset must therefore be looked for in the bytes as received.
    for (int i = 0; i < 300; ++i) title += "中";
    web.SetPage("/utf8-long-title", {"<title>" + title + "</title><meta charset=\"utf-8\">国", ""});
    options.url = web.Url("/utf8-long-title");
    EXPECT_TRUE(FetchWithHandles(options).ends_with("<meta charset=\"utf-8\">国"));
    options.url = web.Url("/gbk-declared");
    HttpResponse response;
    FetchWithHandles(options, &response);
    // bodyText holds the converted text, while body keeps the bytes as received; the next check
    // finds the four GBK bytes still at its end.
    EXPECT_TRUE(response.bodyText.ends_with("中文"));
    EXPECT_EQ(response.body.substr(response.body.size() - 4), "\xd6\xd0\xce\xc4");
}

TEST_F(HttpClientTest, HandlesReportsNumberedFailures) {
    web.SetPage("/big", {std::string(5000, 'x'), ""});
    struct Case {
        std::string url;
        size_t maxBody;
        std::string status;
    };
    // The rows fail at different stages: the URL is refused before anything is sent, nothing
    // listens on the free port, and 5000 bytes exceed a limit of 1000. "/missing" is no local
    // failure: the server answered, so its own status is reported.
    const Case cases[] = {
        {"not a url", 1 << 20, errors::kBadUrl},
        {"ftp://127.0.0.1/", 1 << 20, errors::kBadUrl},
        {"http://127.0.0.1:" + std::to_string(netpeers::FreeLoopbackPort()) + "/", 1 << 20, errors::kSend},
        {web.Url("/missing"), 1 << 20, "404 Not Found"},
        {web.Url("/big"), 1000, errors::kRead},  // a body beyond the limit is no page
    };
    for (const auto& c : cases) {
        HttpRequestOptions options;
        options.url = c.url;
        options.timeoutSeconds = 5;
        options.maxBodyBytes = c.maxBody;
        // Declared inside the loop, so a status from the row before cannot satisfy this one.
        HttpResponse response;
        // The returned text is ignored because the status text is what tells these failures apart.
        FetchWithHandles(options, &response);
        EXPECT_EQ(response.statusText, c.status) << c.url;
    }
}

TEST_F(HttpClientTest, RedirectsFollowedUnlessDisabled) {
    web.SetPage("/from", {"", "Location: /to\r\n", 302});
    web.SetPage("/to", {"arrived", ""});
    HttpRequestOptions options;
    options.url = web.Url("/from");
    HttpResponse response;
    EXPECT_EQ(FetchWithHandles(options, &response), "arrived");
    EXPECT_EQ(response.statusText, "200 OK");
    // Now the 302 itself is the result: its empty body is returned, and the Location value is
    // handed over as sent, still relative.
    options.disableRedirect = true;
    // The response object is used again, so the checks below also show that the "200 OK" of the
    // first fetch is overwritten.
    EXPECT_EQ(FetchWithHandles(options, &response), "");
    EXPECT_EQ(response.statusText, "302 Status");
    EXPECT_EQ(response.redirectLocation, "/to");
}

TEST_F(HttpClientTest, ThroughTinyproxyWithBasicCredentials) {
    netpeers::Tinyproxy proxy("puser", "ppass");
    // Without a running proxy the checks below would fail for a reason that has nothing to do with
    // the client.
    ASSERT_TRUE(proxy.Ready());
    web.SetPage("/page", {"via proxy", ""});
    HttpRequestOptions options;
    options.url = web.Url("/page");
    // A bare host and port; the login goes in its own two fields.
    options.proxy = "127.0.0.1:" + std::to_string(proxy.Port());
    options.proxyUser = "puser";
    options.proxyPassword = "ppass";
    options.timeoutSeconds = 5;
    HttpResponse response;
    EXPECT_EQ(FetchWithHandles(options, &response), "via proxy");
    EXPECT_EQ(response.statusText, "200 OK");
    // The same options go through the second variant. Its result is checked by number in
    // statusCode, the first one's by statusText.
    EXPECT_EQ(FetchWithRequestObject(options, &response), "via proxy");
    EXPECT_EQ(response.statusCode, 200);

    // tinyproxy refuses a wrong login with 401.
    options.proxyPassword = "wrong";
    // Only the absence of the page is checked, since the body of a refusal is the proxy's own
    // text.
    EXPECT_NE(FetchWithHandles(options, &response), "via proxy");
    EXPECT_TRUE(response.statusText.starts_with("401")) << response.statusText;
    EXPECT_NE(FetchWithRequestObject(options, &response), "via proxy");
    EXPECT_EQ(response.statusCode, 401);
}

TEST_F(HttpClientTest, RequestObjectHeadBodyAndFailures) {
    web.SetPage("/", {"root page", "Set-Cookie: k=v; HttpOnly\r\n"});
    // A fixed date lets the start of the header block be compared exactly.
    web.SetDate("Tue, 15 Dec 2026 08:00:00 GMT");
    HttpRequestOptions options;
    options.url = web.Url("/");
    HttpResponse response;
    EXPECT_EQ(FetchWithRequestObject(options, &response), "root page");
    EXPECT_EQ(response.statusCode, 200);
    // The block starts with the first header line, so the status line is not part of `headers`.
    EXPECT_TRUE(response.headers.starts_with("Date: Tue, 15 Dec 2026 08:00:00 GMT\r\n")) << response.headers;
    EXPECT_EQ(response.responseCookies, "k=v");
    const std::string head = web.LastRequest();
    // The caller set no Referer, so the request's own URL is sent.
    EXPECT_NE(head.find("\r\nReferer: " + options.url + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(HeaderCount(head, "Accept:"), 1) << head;

    // The other options stay, so the same page is asked for: the status is still 200, but a HEAD
    // answer has no body.
    options.method = kMethodHead;
    EXPECT_EQ(FetchWithRequestObject(options, &response), "");
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(web.LastRequest().starts_with("HEAD / HTTP/1.1\r\n"));

    // Nothing listens on this port. The response still holds 200 and headers from the fetch
    // before, so a failed request has to reset them to 0 and empty.
    options.url = "http://127.0.0.1:" + std::to_string(netpeers::FreeLoopbackPort()) + "/";
    EXPECT_EQ(FetchWithRequestObject(options, &response), "");
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.headers, "");
}

}  // namespace
