/*
 * Pins the text rules of the HTTP layer on plain strings, without a network. The first tests cover
 * what goes into a request: verb, timeout, proxy, URL parts and header block; the later ones cover
 * what is read from an answer, such as cookies and charset. Built headers are compared as whole
 * strings, so line order, spaces and line breaks are part of the rule. Table-driven tests print
 * the row's input on failure, which tells the rows apart.
 */
#include "http/header_rules.h"

#include <gtest/gtest.h>

using namespace qmesh::http;

namespace {

TEST(HeaderRules, MethodTableAndTimeouts) {
    // 0 to 7 are the table; 8, 9 and -1 lie outside it and fall back to GET.
    const std::pair<int, std::string_view> verbs[] = {{0, "GET"},    {1, "POST"},    {2, "HEAD"}, {3, "PUT"},
                                                      {4, "OPTIONS"}, {5, "DELETE"}, {6, "TRACE"}, {7, "CONNECT"},
                                                      {8, "GET"},    {9, "GET"},     {-1, "GET"}};
    for (const auto& [method, verb] : verbs) EXPECT_EQ(MethodVerb(method), verb) << method;

    struct Case {
        int seconds;
        long fallback, expected;
    };
    // Positive seconds become milliseconds whatever the fallback is (7 gives 7000). Zero and
    // negative values give the fallback, which is in milliseconds already and is not scaled.
    const Case cases[] = {{0, 30000, 30000}, {-1, 30000, 30000}, {1, 30000, 1000},
                          {0, 15000, 15000}, {7, 15000, 7000},   {-5, 15000, 15000}};
    for (const auto& c : cases) EXPECT_EQ(TimeoutMs(c.seconds, c.fallback), c.expected) << c.seconds;
}

TEST(HeaderRules, ProxyNamingPerScheme) {
    EXPECT_EQ(HandlesProxyName("10.0.0.1:8080", false), "http=10.0.0.1:8080");
    EXPECT_EQ(HandlesProxyName("10.0.0.1:8080", true), "10.0.0.1:8080");
    struct Case {
        std::string_view name, scheme, expected;
    };
    // An entry for the scheme is found wherever it stands, after ";" or a space, and an entry
    // without a scheme serves as well: "c:3 http=b:2" gives c:3 for https. An empty result means
    // no proxy for that scheme.
    const Case cases[] = {
        {"http=10.0.0.1:8080", "http", "10.0.0.1:8080"},
        {"http=10.0.0.1:8080", "https", ""},
        {"10.0.0.1:8080", "https", "10.0.0.1:8080"},
        {"https=a:1;http=b:2", "http", "b:2"},
        {"c:3 http=b:2", "https", "c:3"},
        {"", "http", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProxyForScheme(c.name, c.scheme), c.expected) << c.name << " " << c.scheme;
}

TEST(HeaderRules, ObjectNameFromUrl) {
    struct Case {
        std::string url;
        bool ok, https;
        std::string host;
        int port;
        std::string object;
    };
    // Without a port the scheme decides: 80 for http, 443 for https. A missing path becomes "/",
    // and a query after a path stays in the object name. Other schemes and plain text give no
    // parts.
    const Case cases[] = {
        {"http://example.org", true, false, "example.org", 80, "/"},
        {"https://example.org", true, true, "example.org", 443, "/"},
        {"http://example.org:8080/a/b.jsp?x=1&y=2", true, false, "example.org", 8080, "/a/b.jsp?x=1&y=2"},
        {"http://example.org/ipJson.jsp", true, false, "example.org", 80, "/ipJson.jsp"},
        {"http://example.org?q=1", true, false, "example.org", 80, "/"},
        {"ftp://example.org/", false, false, "", 0, ""},
        {"not a url", false, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        const auto parts = CrackUrl(c.url);
        // ASSERT rather than EXPECT, because the checks below dereference the optional.
        ASSERT_EQ(parts.has_value(), c.ok) << c.url;
        // An expected refusal ends here; the remaining fields of such a row are only fillers.
        if (!parts) continue;
        EXPECT_EQ(parts->https, c.https) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(parts->port, c.port) << c.url;
        EXPECT_EQ(parts->objectName, c.object) << c.url;
    }
}

TEST(HeaderRules, HandlesHeaders) {
    // Has no line break at its end, which is the normalised form; the row without normalising adds
    // one.
    const std::string defaults =
        "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
        "Accept: text/html, application/xhtml+xml, */*\r\n"
        "Accept-Encoding: gbk, GB2312\r\n"
        "Accept-Language: zh-cn\r\n"
        "Cache-Control: no-cache";
    struct Case {
        std::string extra, verb, cookies;
        bool defaults, normalise;
        std::string expected;
    };
    // The two flags work separately: `defaults` adds only the lines the caller lacks, and
    // `normalise` rewrites names and trims the end. ACCEPT-ENCODING keeps its capitals because
    // normalising raises first letters and lowers none. Cookies may come with or without their own
    // "Cookie: " prefix, and a cookie line among the caller's headers wins, so a=1 is left out
    // beside z=9.
    const Case cases[] = {
        // All defaults, normalised (which drops the trailing line break).
        {"", "GET", "", true, true, defaults},
        // Without normalising the lines keep their breaks.
        {"", "GET", "", true, false, defaults + "\r\n"},
        // POST adds the form content type before Cache-Control.
        {"", "POST", "", true, true,
         "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
         "Accept: text/html, application/xhtml+xml, */*\r\nAccept-Encoding: gbk, GB2312\r\n"
         "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache"},
        // Present in any letter case: not added twice (and the name gets its capitals).
        {"user-agent: mine\r\naccept: */*\r\nACCEPT-ENCODING: identity\r\naccept-language: en\r\ncache-control: x",
         "GET", "", true, true,
         "User-Agent: mine\r\nAccept: */*\r\nACCEPT-ENCODING: identity\r\nAccept-Language: en\r\nCache-Control: x"},
        // No defaults.
        {"X-A: 1", "GET", "", false, false, "X-A: 1\r\n"},
        // "Connection: keep-alive" goes; another value stays.
        {"Connection: keep-alive\r\nX-A: 1", "GET", "", false, false, "X-A: 1\r\n"},
        {"Connection: close", "GET", "", false, false, "Connection: close\r\n"},
        // Cookies: a Cookie line of its own unless the headers carry one.
        {"X-A: 1", "GET", "a=1; b=2", false, false, "X-A: 1\r\n\r\nCookie: a=1; b=2\r\n"},
        {"X-A: 1", "GET", "Cookie: a=1", false, false, "X-A: 1\r\n\r\nCookie: a=1\r\n"},
        {"cookie: z=9", "GET", "a=1", false, false, "cookie: z=9\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildHandlesHeaders(c.extra, c.verb, c.cookies, c.defaults, c.normalise), c.expected) << c.extra;
}

TEST(HeaderRules, RequestObjectHeaders) {
    // With no caller headers, each default line brings its break in front, so the block starts
    // with one and ends without. The Referer is the URL passed in.
    EXPECT_EQ(BuildRequestObjectHeaders("", "GET", "http://h/", true, false),
              "\r\nAccept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn"
              "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    // The caller's four lines suppress the four defaults although their names are in lower case.
    // The form content type for POST is still added at the end.
    EXPECT_EQ(BuildRequestObjectHeaders("accept: a\r\nreferer: r\r\naccept-language: l\r\nuser-agent: u", "POST",
                                        "http://h/", true, true),
              "Accept: a\r\nReferer: r\r\nAccept-Language: l\r\nUser-Agent: u\r\n"
              "Content-Type: application/x-www-form-urlencoded");
}

TEST(HeaderRules, NormaliseHeaderNames) {
    // Only the first letter of each hyphenated part of the name changes, so "mIxed-CASE" becomes
    // "MIxed-CASE" and the value "a-b-c" is untouched. A line without a colon is dropped, as is
    // the trailing break.
    const std::pair<std::string, std::string> cases[] = {
        {"x-forwarded-for: a-b-c", "X-Forwarded-For: a-b-c"},
        {"content-type: text/html\r\nno colon here\r\naccept: x", "Content-Type: text/html\r\nAccept: x"},
        {"mIxed-CASE: v\r\n", "MIxed-CASE: v"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseHeaderNames(in), out) << in;
}

TEST(HeaderRules, HeaderValueAndTextBetween) {
    EXPECT_EQ(HeaderValue("Accept: x\r\nConnection: keep-alive\r\n", "Connection"), "keep-alive");
    // The name must match in letter case, unlike the check for lines already present when headers
    // are built.
    EXPECT_EQ(HeaderValue("connection: close", "Connection"), "");
    // With two matches the last one counts, even within one line.
    EXPECT_EQ(HeaderValue("Connection: a, Connection: b", "Connection"), "b");

    // The text is returned untrimmed, with the space after the colon.
    EXPECT_EQ(TextBetween("HTTP/1.1 200 OK\r\nDate: Tue, 15 Dec 2026\r\n", "Date:", "\r\n"), " Tue, 15 Dec 2026");
    EXPECT_EQ(TextBetween("x{IPCallBack({\"ip\":1});}", "{IPCallBack(", ");}"), "{\"ip\":1}");
    // In both markers #引号 stands for a double quote, so this looks for =" and then ".
    EXPECT_EQ(TextBetween("a=\"v\"", "=#引号", "#引号"), "v");
    EXPECT_EQ(TextBetween("abc", "x", "c"), "");
    EXPECT_EQ(TextBetween("abc", "a", "x"), "");
    // The fourth argument is where the search starts. Offset 3 is just past the first <A>, so the
    // next one found is at 8 and the result is 2; from 0 it would be 1.
    EXPECT_EQ(TextBetween("<A>1</A><A>2</A>", "<A>", "</A>", 3), "2");
    // The last argument makes the markers match in any letter case.
    EXPECT_EQ(TextBetween("DATE: x\r\n", "date:", "\r\n", 0, true), " x");
}

TEST(HeaderRules, CollectAndMergeCookies) {
    // Only lines that begin with exactly "Set-Cookie" count, so c=3 and d=4 are ignored.
    // Attributes after the first ";" are cut off.
    EXPECT_EQ(CollectResponseCookies("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/; HttpOnly\r\n"
                                     "Set-Cookie: b=2\r\nX-Set-Cookie: c=3\r\nset-cookie: d=4\r\n\r\n"),
              "a=1; b=2");
    EXPECT_EQ(CollectResponseCookies("HTTP/1.1 200 OK\r\n"), "");

    struct Case {
        std::string oldCookies, newCookies, expected;
    };
    // New cookies come first, then the old ones they do not replace. In the first row b=3 replaces
    // b=2, c is dropped because its value is "deleted", and a=1 follows. Repeats collapse, and an
    // entry without "=" such as flag is kept.
    const Case cases[] = {
        {"a=1; b=2", "b=3; c=deleted", "b=3; a=1"},
        {"a=1;", "a=2", "a=2"},
        {"", "x=1; x=1", "x=1"},
        {"a=1", "", "a=1"},
        {" a=1 ; flag", "b=2;", "b=2; a=1 ; flag"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeCookies(c.oldCookies, c.newCookies), c.expected) << c.oldCookies << " | " << c.newCookies;
}

TEST(HeaderRules, Base64AndCharsets) {
    // One byte left over gives two padding signs, two give one. The last row checks that bytes
    // above 0x7F are taken as unsigned: ff fe splits into 63, 63 and 56, written "//4=".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out) << in;

    EXPECT_EQ(DeclaredCharset("<html><meta charset=\"utf-8\">"), "utf-8");
    EXPECT_EQ(DeclaredCharset("<META http-equiv=Content-Type content=\"text/html; charset=GB2312\">"), "GB2312");
    EXPECT_EQ(DeclaredCharset("<meta\ncharset=utf-8>"), "");  // the tag must sit on one line
    // Only the start of the page is searched; 1100 spaces push the tag out of reach.
    EXPECT_EQ(DeclaredCharset(std::string(1100, ' ') + "<meta charset=utf-8>"), "");
    EXPECT_EQ(DeclaredCharset("<html>no tag</html>"), "");

    EXPECT_EQ(DecodeCharset("\xd6\xd0\xce\xc4", "GBK").value(), "中文");
    // An invalid byte becomes U+FFFD instead of failing the whole text. The literals are split
    // because "b" is a hex digit and would otherwise be read into the escape before it.
    EXPECT_EQ(DecodeCharset("a\xff" "b", "UTF-8").value(), "a\xEF\xBF\xBD" "b");
    // An unknown charset gives no value, which callers can tell from an empty text.
    EXPECT_FALSE(DecodeCharset("x", "no-such-charset").has_value());
}

}  // namespace
