/*
 * Checks the text side of line verification without any network: literal line texts, HTTP answers
 * and pages go in, and the parsed fields, joined texts or message states are compared with exact
 * values. The answer tests walk tables in which a refused input has empty expected texts that are
 * never compared. Failures print the input, since the cases carry no names.
 */
#include "verify/lookup_answers.h"

#include <gtest/gtest.h>

using namespace qmesh::verify;

namespace {

// States neither a length nor chunking, so the answer parsers must accept a message whose end only
// the closing connection marks.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

TEST(LookupAnswers, LineText) {
    const auto fields = ParseLineText("1.2.3.4/1080/user1/pw/30");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->host, "1.2.3.4");
    EXPECT_EQ(fields->port, "1080");
    EXPECT_EQ(fields->user, "user1");
    EXPECT_EQ(fields->password, "pw");
    // Exactly five fields are required. A slash inside the password makes six, and so does a
    // trailing slash, which adds an empty one.
    for (const char* bad : {"1.2.3.4/1080/user1/pw", "1.2.3.4/1080/user1/p/w/30", "", "a/b/c/d/e/"})
        EXPECT_FALSE(ParseLineText(bad)) << bad;
}

TEST(LookupAnswers, RawRequest) {
    // Compared byte for byte, so a reordered or respelled header fails, and so does a missing
    // blank line at the end.
    EXPECT_EQ(LookupRequest(kLookup1RequestLine, "ip.example"),
              "GET /getip/ HTTP/1.1\r\n"
              "Accept: application/x-ms-application, image/jpeg, application/xaml+xml, image/gif, image/pjpeg, "
              "application/x-ms-xbap, */*\r\n"
              "Accept-Language: zh-CN\r\n"
              "Accept-Encoding: gzip, deflate\r\n"
              "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
              "Host: ip.example\r\n"
              "Connection: Keep-Alive\r\n"
              "Cache-Control: no-cache\r\n"
              "\r\n");
}

TEST(LookupAnswers, Service1) {
    struct Case {
        std::string answer;
        bool found;
        std::string address, location;
    };
    // The location is country, region and city run together, then a dash and the "as" member. With
    // region and city missing, US and 13335 give "US-13335".
    const Case cases[] = {
        {kHead + R"({"ip":"5.6.7.8","country":"中国","region":"广东","city":"深圳","as":"AS4134"})", true, "5.6.7.8",
         "中国广东深圳-AS4134"},
        // Missing members join as empty texts; numbers keep their JSON form.
        {kHead + R"({"ip":"5.6.7.8","country":"US","as":13335})", true, "5.6.7.8", "US-13335"},
        {kHead + R"({"ip":"","country":"US"})", false, "", ""},           // no address
        {kHead + R"({"ip":"5.6.7.8","city":"x"})", false, "", ""},        // no country
        {kHead + R"(<html>blocked</html>)", false, "", ""},
        {kHead + R"({"ip":"5.6.7.8","country":)", false, "", ""},         // cut off
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto a = ParseLookup1Answer(c.answer);
        ASSERT_EQ(a.has_value(), c.found) << c.answer;
        if (!a) continue;
        EXPECT_EQ(a->address, c.address);
        EXPECT_EQ(a->location, c.location);
    }
}

TEST(LookupAnswers, Service2) {
    struct Case {
        std::string answer;
        bool found;
        std::string address, location;
    };
    // A "fail" status still counts as found when the answer holds an address; the location is then
    // only the suffix. Without a status the answer is refused, even with an address and a country.
    const Case cases[] = {
        {kHead + R"({"status":"success","country":"中国","regionName":"浙江","city":"杭州","query":"9.9.9.9"})", true,
         "9.9.9.9", "中国浙江杭州|接口2"},
        {kHead + R"({"status":"fail","query":"9.9.9.9"})", true, "9.9.9.9", "|接口2"},
        {kHead + R"({"status":"fail","message":"reserved range"})", false, "", ""},
        {kHead + R"({"country":"x","query":"9.9.9.9"})", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto a = ParseLookup2Answer(c.answer);
        ASSERT_EQ(a.has_value(), c.found) << c.answer;
        if (!a) continue;
        EXPECT_EQ(a->address, c.address);
        EXPECT_EQ(a->location, c.location);
    }
}

TEST(LookupAnswers, HttpPage) {
    // The first page names IPCallBack twice, and the text comes from the one followed by an
    // argument. Its ip and addr are joined by a space; a page without the call gives an empty
    // text.
    const std::pair<std::string, std::string> cases[] = {
        {R"(if(window.IPCallBack) {IPCallBack({"ip":"1.2.3.4","addr":"广东省深圳市 电信"});})",
         "1.2.3.4 广东省深圳市 电信"},
        {R"({IPCallBack(not json);})", "not json"},  // shown unchanged
        {"<html>no callback</html>", ""},
    };
    for (const auto& [page, result] : cases) EXPECT_EQ(HttpLookupResult(page), result) << page;
}

TEST(LookupAnswers, MessageCompleteness) {
    // With a stated length of 5, three body bytes are incomplete and five complete, whatever the
    // case of the header name. A chunked body needs its zero chunk and blank line. With neither
    // header the text alone can't show its end, so it stays Incomplete.
    const std::pair<std::string, MessageState> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Le", MessageState::Incomplete},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", MessageState::Incomplete},
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nabcde", MessageState::Complete},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", MessageState::Malformed},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", MessageState::Incomplete},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", MessageState::Complete},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", MessageState::Malformed},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", MessageState::Incomplete},
    };
    for (const auto& [text, state] : cases) EXPECT_EQ(HttpMessageState(text), state) << text;
}

}  // namespace
