// qmeshctl verify-line, verify-lines and network-clock: no login, real proxies and a loopback lookup service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/ctl.h"
#include "netpeers/clean_environment.h"
#include "netpeers/local_web.h"
#include "netpeers/proxy_daemons.h"

using namespace qmesh;
using nlohmann::json;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs qmeshctl inside the test process. The config file written by SetUp points the lookups and
// the clock at a web server on loopback, which the tests share as a fixture member.
class VerifyCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { netpeers::ClearQmeshEnvironment(); }

    void SetUp() override {
        netpeers::ServeLookups(web);
        web.SetPage("/", {"", ""});
        // 20:30:05 GMT is 04:30:05 on the next day at UTC+8, the time NetworkClock expects.
        web.SetDate("Tue, 15 Dec 2026 20:30:05 GMT");
        m_config = Path("config.ini");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it. Both lookup hosts share the one port of web.
        std::ofstream(m_config) << "[verify]\nlookup_page_url = " << web.Url("/ipJson.jsp")
                                << "\nlookup1_host = 127.0.0.1\nlookup2_host = 127.0.0.1\nlookup_port = "
                                << web.Port() << "\n[clock]\nurl = " << web.Url() << "\n";
    }
    void TearDown() override {
        for (const auto& f : m_files) std::remove(f.c_str());
    }

    // Names a file and books it for removal in TearDown, without creating it. The process id keeps
    // parallel runs apart. A name that is never written, such as missing.csv, does no harm,
    // because the result of std::remove is ignored.
    std::string Path(const std::string& name) {
        m_files.push_back(::testing::TempDir() + "qmeshctl_verify_" + std::to_string(::getpid()) + "_" + name);
        return m_files.back();
    }

    Outcome Ctl(std::vector<std::string> args) {
        std::vector<std::string> all = {"qmeshctl", "--config", m_config};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        // The pointers lead into the strings of all, which must not change from here until Run
        // returns.
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        // Stands in for the real connection: a call marks the test as failed but lets it go on,
        // with a null sender.
        cli::Connector connect = [](const cli::ConnectionSettings&, std::string* error) {
            ADD_FAILURE() << "these subcommands never connect to the central server";
            *error = "no";
            return std::shared_ptr<link::RequestSender>();
        };
        Outcome o;
        o.status = cli::Run(static_cast<int>(argv.size()), argv.data(), out, err, connect);
        o.out = out.str();
        o.err = err.str();
        return o;
    }

    netpeers::LocalWeb web;
    std::string m_config;
    std::vector<std::string> m_files;
};

TEST_F(VerifyCommandsTest, VerifyLine) {
    netpeers::Microsocks socks("buyer1", "pass-1");
    netpeers::Tinyproxy httpProxy("buyer2", "pass-2");
    // Without both proxies running the results would say nothing about the commands, so the test
    // ends here.
    ASSERT_TRUE(socks.Ready() && httpProxy.Ready());
    const std::string socksPort = std::to_string(socks.Port()), httpPort = std::to_string(httpProxy.Port());

    Outcome o = Ctl({"verify-line", "--type", "socks5", "127.0.0.1", socksPort, "buyer1", "pass-1"});
    EXPECT_EQ(o.status, cli::kExitOk) << o.err;
    json j = json::parse(o.out);
    EXPECT_TRUE(j["ok"].get<bool>());
    // Only the part before the ping figure is compared, as that figure can differ from run to run.
    EXPECT_TRUE(j["result"].get<std::string>().starts_with("Sock5 127.0.0.1|中国广东深圳-AS4134 电信/ping:"));
    EXPECT_EQ(o.out.find("pass-1"), std::string::npos);  // the line password is never printed

    o = Ctl({"verify-line", "--type", "http", "127.0.0.1", httpPort, "buyer2", "pass-2"});
    EXPECT_EQ(o.status, cli::kExitOk) << o.err;
    EXPECT_EQ(json::parse(o.out)["result"], "http 127.0.0.1 广东省深圳市 电信");

    ::setenv("QMESH_LINE_PASSWORD", "wrong", 1);
    // A password given as "-" is read from QMESH_LINE_PASSWORD, so the proxy gets "wrong" and
    // refuses it.
    o = Ctl({"verify-line", "--type", "socks5", "127.0.0.1", socksPort, "buyer1", "-"});
    ::unsetenv("QMESH_LINE_PASSWORD");
    // A line that fails its check gives kExitFailed and still prints JSON. Arguments that cannot
    // be used give kExitUsage, as in the two calls at the end.
    EXPECT_EQ(o.status, cli::kExitFailed);
    j = json::parse(o.out);
    EXPECT_EQ(j["result"], "线路验证未通过！");
    EXPECT_FALSE(j["ok"].get<bool>());

    o = Ctl({"verify-line", "127.0.0.1", socksPort, "buyer1", "-"});  // "-" without the variable
    EXPECT_EQ(o.status, cli::kExitUsage);
    o = Ctl({"verify-line", "--type", "ftp", "127.0.0.1", socksPort, "buyer1", "pass-1"});
    EXPECT_EQ(o.status, cli::kExitUsage);
}

// Without the lookup service of a line's type nothing is tried: the missing setting is named and the exit
// status says the settings are at fault, not the line.
TEST_F(VerifyCommandsTest, MissingLookupSettingsAreNamed) {
    struct Case {
        std::string settings;
        std::vector<std::string> args;
        std::string named;
    };
    const std::string lines = Path("lines.csv");
    // Protocol 2 is HTTP, so verify-lines needs lookup_page_url for this file.
    std::ofstream(lines) << "protocol,address,user,password\n2,127.0.0.1/9,u,p\n";
    // SOCKS5 needs lookup1_host and HTTP needs lookup_page_url. Having the first does not make up
    // for the second, as the last two cases show.
    const Case cases[] = {
        {"", {"verify-line", "--type", "socks5", "127.0.0.1", "9", "u", "p"}, "[verify] lookup1_host is not set"},
        {"[verify]\nlookup1_host = 127.0.0.1\n",
         {"verify-line", "--type", "http", "127.0.0.1", "9", "u", "p"},
         "[verify] lookup_page_url is not set"},
        {"[verify]\nlookup1_host = 127.0.0.1\n", {"verify-lines", lines}, "[verify] lookup_page_url is not set"},
    };
    for (const Case& c : cases) {
        // Opening the file truncates it, so these settings replace those written by SetUp.
        std::ofstream(m_config) << c.settings;
        const Outcome o = Ctl(c.args);
        EXPECT_EQ(o.status, cli::kExitUsage) << c.args[0];
        EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "") << c.args[0];
    }
}

TEST_F(VerifyCommandsTest, VerifyLinesOfAnExportedFile) {
    netpeers::Microsocks socks("buyer1", "pass-1");
    netpeers::Tinyproxy httpProxy("buyer2", "pass-2");
    ASSERT_TRUE(socks.Ready() && httpProxy.Ready());
    const std::string s = "127.0.0.1/" + std::to_string(socks.Port()), h = "127.0.0.1/" + std::to_string(httpProxy.Port());
    const std::string file = Path("lines.csv");
    std::ofstream(file) << "server,user,password,enabled,protocol,address,remark\n"
                        << "a&n1,buyer1,pass-1,真,1," << s << ",\n"
                        << "a&n1,buyer2,pass-2,真,2," << h << ",\"with, comma\"\n"
                        << "a&n1,buyer1,wrong,真,1," << s << ",\n"
                        << "a&n1,buyer1,pass-1,真,7," << s << ",\n"
                        << "a&n1,buyer1,pass-1,真,1,no-port,\n";
    const Outcome o = Ctl({"verify-lines", file});
    EXPECT_EQ(o.status, cli::kExitFailed);
    std::istringstream lines(o.out);
    std::vector<json> results;
    // The output is one JSON object per text line, so each line parses alone.
    for (std::string line; std::getline(lines, line);) results.push_back(json::parse(line));
    ASSERT_EQ(results.size(), 5u) << o.out;
    // The line number in the file, with the header as 1, and the start of the result text.
    const std::pair<int, std::string> expected[] = {
        {2, "Sock5 127.0.0.1|"}, {3, "http 127.0.0.1 "}, {4, "线路验证未通过！"}, {5, "err 未知协议"}, {6, "线路信息错误"}};
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]["line"], expected[i].first);
        EXPECT_TRUE(results[i]["result"].get<std::string>().starts_with(expected[i].second)) << results[i].dump();
        EXPECT_EQ(results[i]["ok"].get<bool>(), i < 2) << results[i].dump();
    }
    // The first count is of lines finished, failed ones included: 2 good + 3 failed = 5.
    EXPECT_NE(o.err.find("5/5 verified, 3 failed"), std::string::npos) << o.err;
    // The shared start covers both passwords, pass-1 and pass-2.
    EXPECT_EQ(o.out.find("pass-"), std::string::npos);

    const std::string bad = Path("bad.csv");
    std::ofstream(bad) << "user,password,protocol\nx,y,1\n";
    // A missing address column is an error of the whole file, so it gives kExitUsage and not
    // kExitFailed.
    EXPECT_EQ(Ctl({"verify-lines", bad}).status, cli::kExitUsage);
    EXPECT_EQ(Ctl({"verify-lines", Path("missing.csv")}).status, cli::kExitUsage);
}

TEST_F(VerifyCommandsTest, NetworkClock) {
    Outcome o = Ctl({"network-clock"});
    EXPECT_EQ(o.status, cli::kExitOk) << o.err;
    json j = json::parse(o.out);
    EXPECT_EQ(j["clock"], "2026-12-16 04:30:05");
    // The same moment as the clock, but without leading zeros: 04 becomes 4 and 05 becomes 5.
    EXPECT_EQ(j["text"], "2026年12月16日4时30分5秒");
    EXPECT_TRUE(j["ok"].get<bool>());

    // The option wins over the url of the config file. The port was free a moment ago, so nothing
    // should answer there.
    o = Ctl({"network-clock", "--url", "http://127.0.0.1:" + std::to_string(netpeers::FreeLoopbackPort())});
    EXPECT_EQ(o.status, cli::kExitFailed);
    // A failed fetch still prints JSON, with this fixed time in place of a real one.
    EXPECT_EQ(json::parse(o.out)["clock"], "0100-01-01 00:00:00");
}

}  // namespace
