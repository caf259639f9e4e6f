// Line verification through real proxies from Debian (microsocks, tinyproxy) against a loopback lookup service.
#include "verify/verify_line.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "netpeers/clean_environment.h"
#include "netpeers/local_web.h"
#include "netpeers/proxy_daemons.h"
#include "support/settings.h"

using namespace qmesh;
using namespace qmesh::verify;

namespace {

// Gives each test a web server and settings of its own, as gtest builds a new fixture object per
// test. Pages replaced with SetPage and settings changed in one test therefore never reach the
// next.
class VerifyLineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { netpeers::ClearQmeshEnvironment(); }

    void SetUp() override {
        netpeers::ServeLookups(web);
        settings.lookupPageUrl = web.Url("/ipJson.jsp");
        // Both services are the same local server on one port. The two spellings of the loopback
        // host let a test tell from the Host header which service was asked.
        settings.services.lookup1Host = "127.0.0.1";
        settings.services.lookup2Host = "localhost";
        settings.services.lookupPort = web.Port();
        settings.services.waitMs = 3000;
        // The defaults, a 500 ms start delay and a 15000 ms wait, would slow down each case here,
        // above all the failing ones.
        settings.startDelayMs = 0;
        settings.retryDelayMs = 10;
    }

    // Builds the fields without ParseLineText, so that values such as a 256-byte user name reach
    // VerifyFields directly. The port is text, as in a parsed line.
    static LineFields Line(uint16_t port, const std::string& user, const std::string& password) {
        return {"127.0.0.1", std::to_string(port), user, password};
    }

    netpeers::LocalWeb web;
    VerifySettings settings;
};

// "Sock5 " + address "|" location "/ping:" N "ms/收发:" N "ms"
void ExpectSocks5Result(const VerifyOutcome& outcome, const std::string& addressAndLocation) {
    EXPECT_TRUE(outcome.answered) << outcome.text;
    // The times differ from run to run, so only their digits are matched. The address and location
    // go into the pattern as they stand, so callers must escape the bar as "\\|".
    const std::regex shape("Sock5 " + addressAndLocation + "/ping:[0-9]+ms/收发:[0-9]+ms");
    EXPECT_TRUE(std::regex_match(outcome.text, shape)) << outcome.text;
}

TEST_F(VerifyLineTest, Socks5LineAnswersOnTheFirstOrSecondService) {
    netpeers::Microsocks proxy("buyer1", "pass-1");
    ASSERT_TRUE(proxy.Ready());
    ExpectSocks5Result(VerifyFields(Line(proxy.Port(), "buyer1", "pass-1"), protocol::LineType::Socks5, settings),
                       "127.0.0.1\\|中国广东深圳-AS4134 电信");
    // The last request is still the one to service 1, which shows that service 2 was not asked
    // once service 1 had answered.
    EXPECT_NE(web.LastRequest().find("GET /getip/ HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(web.LastRequest().find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);

    // Service 1 answers without the JSON: service 2 (reached by its host name) answers.
    web.SetPage("/getip/", {"<html>busy</html>", ""});
    ExpectSocks5Result(VerifyFields(Line(proxy.Port(), "buyer1", "pass-1"), protocol::LineType::Socks5, settings),
                       "127.0.0.1\\|中国浙江杭州\\|接口2");
    EXPECT_TRUE(web.LastRequest().starts_with("GET /json/?fields=520191&lang=zh-CN HTTP/1.1\r\n"));
    EXPECT_NE(web.LastRequest().find("\r\nHost: localhost\r\n"), std::string::npos);
}

TEST_F(VerifyLineTest, Socks5AnswerIsReadToItsEndWithinOneMebibyte) {
    netpeers::Microsocks proxy("buyer1", "pass-1");
    ASSERT_TRUE(proxy.Ready());
    const std::string json = R"({"ip":"127.0.0.1","country":"中国","region":"广东","city":"深圳","as":"AS1"})";
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    // 300 KiB of leading spaces stay below the limit of 1048576 bytes. In the oversized case the
    // whole object comes first and 2097152 spaces follow: the answer is refused although its JSON
    // could have been read early, so the limit covers the full answer.
    const Case cases[] = {
        // The object arrives long after the first segment: service 1 still answers.
        {"late object", std::string(300 * 1024, ' ') + json, "127.0.0.1\\|中国广东深圳-AS1"},
        // Beyond 1 MiB the pass fails, and service 2 answers.
        {"oversized", json + std::string(2 * 1024 * 1024, ' '), "127.0.0.1\\|中国浙江杭州\\|接口2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        web.SetPage("/getip/", {c.body, ""});
        ExpectSocks5Result(VerifyFields(Line(proxy.Port(), "buyer1", "pass-1"), protocol::LineType::Socks5, settings), c.expected);
    }
}

TEST_F(VerifyLineTest, Socks5ServerOfferingNoLoginIsAccepted) {
    netpeers::Microsocks proxy;  // method 00 only
    ASSERT_TRUE(proxy.Ready());
    // The line carries a login that the proxy never asks for. Once method 00 is chosen, SOCKS5
    // goes on to the connect request without a login step, so any user name and password will do.
    ExpectSocks5Result(VerifyFields(Line(proxy.Port(), "anyone", "anything"), protocol::LineType::Socks5, settings),
                       "127.0.0.1\\|中国广东深圳-AS4134 电信");
}

TEST_F(VerifyLineTest, Socks5LinesThatFail) {
    netpeers::Microsocks proxy("buyer1", "pass-1");
    ASSERT_TRUE(proxy.Ready());
    // A port without a listener, used first as a dead proxy and later as the port of both lookup
    // services.
    const uint16_t nobody = netpeers::FreeLoopbackPort();
    struct Case {
        const char* what;
        LineFields line;
    };
    // SOCKS5 states the length of a user name or password in one byte, so 255 is the longest that
    // fits; 256 and 300 bytes can't be sent at all.
    const Case cases[] = {
        {"wrong password", Line(proxy.Port(), "buyer1", "wrong")},
        {"proxy down", Line(nobody, "buyer1", "pass-1")},
        {"user name longer than 255 bytes", Line(proxy.Port(), std::string(256, 'u'), "pass-1")},
        {"password longer than 255 bytes", Line(proxy.Port(), "buyer1", std::string(300, 'p'))},
    };
    const int requestsBefore = web.RequestCount();
    for (const auto& c : cases) {
        const VerifyOutcome outcome = VerifyFields(c.line, protocol::LineType::Socks5, settings);
        // Each cause gives the same text, so only the case's name in the message tells which one
        // broke.
        EXPECT_EQ(outcome.text, "线路验证未通过！") << c.what;
        EXPECT_FALSE(outcome.answered) << c.what;
    }
    EXPECT_EQ(web.RequestCount(), requestsBefore);  // none of them reached the lookup service

    // Both lookup services unreachable through a working proxy.
    settings.services.lookupPort = nobody;
    EXPECT_EQ(VerifyFields(Line(proxy.Port(), "buyer1", "pass-1"), protocol::LineType::Socks5, settings).text,
              "线路验证未通过！");
}

TEST_F(VerifyLineTest, HttpLines) {
    netpeers::Tinyproxy proxy("buyer2", "pass-2");
    ASSERT_TRUE(proxy.Ready());
    // An HTTP line asks the single page at lookupPageUrl instead of the two services. Its text is
    // "http " with the address and place from the page's callback, without the times of a Sock5
    // text.
    VerifyOutcome outcome = VerifyFields(Line(proxy.Port(), "buyer2", "pass-2"), protocol::LineType::Http, settings);
    EXPECT_EQ(outcome.text, "http 127.0.0.1 广东省深圳市 电信");
    EXPECT_TRUE(outcome.answered);

    // The proxy does reply here, but with its own refusal, so an HTTP reply alone must not count
    // as an answered line.
    outcome = VerifyFields(Line(proxy.Port(), "buyer2", "wrong"), protocol::LineType::Http, settings);
    EXPECT_EQ(outcome.text, "线路验证未通过！");
    EXPECT_FALSE(outcome.answered);

    // The keys have no quotes, so the callback's argument can't be read as JSON. The line still
    // counts as answered, because the page came through the proxy.
    web.SetPage("/ipJson.jsp", {"x{IPCallBack({ip: 1.2.3.4, addr: '?'});}", ""});
    outcome = VerifyFields(Line(proxy.Port(), "buyer2", "pass-2"), protocol::LineType::Http, settings);
    EXPECT_EQ(outcome.text, "http {ip: 1.2.3.4, addr: '?'}");  // no JSON: shown unchanged
    EXPECT_TRUE(outcome.answered);
}

TEST_F(VerifyLineTest, RowTextsShownInOrder) {
    netpeers::Microsocks proxy("buyer1", "pass-1");
    ASSERT_TRUE(proxy.Ready());
    const std::string port = std::to_string(proxy.Port());
    struct Case {
        std::string lineText;
        std::optional<protocol::LineType> lineType;
        std::vector<std::string> shown;  // the last one only by prefix
    };
    // A missing line type is reported after the progress text, giving two texts. A line text with
    // only four fields is refused before it, giving one.
    const Case cases[] = {
        {"127.0.0.1/" + port + "/buyer1/pass-1/30", protocol::LineType::Socks5, {"验证中", "Sock5 127.0.0.1|"}},
        {"127.0.0.1/" + port + "/buyer1/pass-1/30", std::nullopt, {"验证中", "err 未知协议"}},
        {"127.0.0.1/" + port + "/buyer1/pass-1", protocol::LineType::Socks5, {"线路信息错误"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> shown;
        VerifyRow row{c.lineText, [&] { return c.lineType; }, [&](const std::string& text) { shown.push_back(text); }};
        const VerifyOutcome outcome = VerifyLine(row, settings);
        // Must stop the test on a mismatch, since the loop and the back() calls below rely on
        // equal, non-zero sizes.
        ASSERT_EQ(shown.size(), c.shown.size()) << c.lineText;
        // Leaves out the last text, which may hold varying times and is compared by prefix. With a
        // single text the loop does not run.
        for (size_t i = 0; i + 1 < shown.size(); ++i) EXPECT_EQ(shown[i], c.shown[i]);
        EXPECT_TRUE(shown.back().starts_with(c.shown.back())) << shown.back();
        EXPECT_EQ(outcome.text, shown.back());
    }
}

TEST_F(VerifyLineTest, RunnerBoundsConcurrencyAndVerifiesEveryRow) {
    netpeers::Microsocks proxy("buyer1", "pass-1");
    ASSERT_TRUE(proxy.Ready());
    // More rows than the runner's 4 threads, so most of them have to queue. Rows 0, 3, 6 and so on
    // up to 21 get a wrong password: 8 must fail and 16 must pass.
    constexpr int kRows = 24;
    std::mutex mutex;
    // Declared outside the runner's block, so that it outlives the callbacks that write to it.
    // Each text replaces the one before, which leaves a row with its final text.
    std::vector<std::string> column(kRows);
    {
        VerifyRunner runner(4);
        for (int i = 0; i < kRows; ++i) {
            const std::string password = i % 3 == 0 ? "wrong" : "pass-1";
            // The row number is captured by value, because the loop has moved on by the time a
            // callback runs; the mutex and column are shared by reference.
            runner.SubmitRow({"127.0.0.1/" + std::to_string(proxy.Port()) + "/buyer1/" + password + "/30",
                              [] { return protocol::LineType::Socks5; },
                              [&, i](const std::string& text) {
                                  std::lock_guard lock(mutex);
                                  column[i] = text;
                              }},
                             settings);
        }
        // The peak and the column are final only once no row is left to verify.
        runner.WaitIdle();
        // Only an upper bound: how many threads really overlap depends on how fast the rows
        // finish.
        EXPECT_LE(runner.PeakThreads(), 4);
    }
    for (int i = 0; i < kRows; ++i) {
        if (i % 3 == 0) {
            EXPECT_EQ(column[i], "线路验证未通过！") << i;
        } else {
            EXPECT_TRUE(column[i].starts_with("Sock5 127.0.0.1|")) << i << ": " << column[i];
        }
    }
}

TEST(VerifySettingsTest, AMissingLookupServiceIsNamedNotTakenForADeadLine) {
    VerifySettings none;
    EXPECT_EQ(MissingVerifySetting(none, protocol::LineType::Socks5), "[verify] lookup1_host");
    EXPECT_EQ(MissingVerifySetting(none, protocol::LineType::Http), "[verify] lookup_page_url");
    // No proxy is started, so a failed line would be the other possible outcome. The text about
    // the settings shows that the missing service is what gets reported.
    const VerifyOutcome outcome = VerifyFields({"127.0.0.1", "9", "u", "p"}, protocol::LineType::Socks5, none);
    EXPECT_EQ(outcome.text, "未设置验证服务（[verify]）");
    EXPECT_FALSE(outcome.answered);
    VerifySettings second;
    second.services.lookup2Host = "127.0.0.1";  // either service will do for socks5 lines
    // An empty text means that nothing needed for this line type is missing.
    EXPECT_EQ(MissingVerifySetting(second, protocol::LineType::Socks5), "");
}

TEST(VerifySettingsTest, ReadFromTheSettingsFile) {
    netpeers::ClearQmeshEnvironment();
    support::Settings file;
    // Only three keys are given, so the port 80, the 500 ms delay and the 15000 ms wait checked
    // below are defaults.
    ASSERT_TRUE(file.LoadText("[verify]\nlookup_page_url = http://h/ipJson.jsp\nlookup1_host = a\nlookup2_host = b\n",
                              nullptr));
    VerifySettings s = ReadVerifySettings(file);
    EXPECT_EQ(s.lookupPageUrl, "http://h/ipJson.jsp");
    EXPECT_EQ(s.services.lookup1Host, "a");
    EXPECT_EQ(s.services.lookup2Host, "b");
    EXPECT_EQ(s.services.lookupPort, 80);
    EXPECT_EQ(s.startDelayMs, 500);
    EXPECT_EQ(s.services.waitMs, 15000);
    file.Set("verify", "lookup_port", "8080");
    // The settings are read again because s was filled before the change. The port is stored as
    // text and comes back as a number.
    EXPECT_EQ(ReadVerifySettings(file).services.lookupPort, 8080);
}

}  // namespace
