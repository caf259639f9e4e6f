// qmeshctl lines-generate end to end against an in-process qmesh-central.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/ctl_fixture.h"

namespace qmesh {
namespace {

using nlohmann::json;

// The status of -1 and the null answer mean that nothing has been filled in yet. The answer stays
// null when the run printed nothing, so the tests check it before reading its rows.
struct Outcome {
    int status = -1;
    json answer;
    std::string err;
};

class LinesGenerateTest : public cli::testing::CtlFixture {
protected:
    // Puts the test's own arguments behind a fixed password, user base, term of 10 days and
    // project, then runs the command as the given account. Each test therefore names just the
    // count, the type and what it is about.
    Outcome Generate(const std::string& account, std::vector<std::string> args) {
        std::vector<std::string> all = {"lines-generate", "--password", "linepw",    "--user-base", "cli",
                                        "--days",         "10",         "--project", "原神"};
        all.insert(all.end(), args.begin(), args.end());
        const cli::testing::CtlOutcome run = Ctl(account, all);
        Outcome outcome;
        outcome.status = run.status;
        outcome.err = run.err;
        // With exceptions off, output that is not JSON gives a discarded value instead of a throw,
        // and the failure shows in the test's own checks.
        if (!run.out.empty()) outcome.answer = json::parse(run.out, nullptr, false);
        return outcome;
    }

    size_t LineCount() {
        // The in-process server shares this store, so the lock is held until the count has been
        // returned.
        auto lock = m_server->GetStore().Lock();
        return static_cast<size_t>(m_server->GetStore().CountLines());
    }
};

TEST_F(LinesGenerateTest, DryRunPreviewsAndPrices) {
    const Outcome o = Generate("agent", {"--count", "2", "--type", "http", "--range", "node1", "--dry-run",
                                         "--random-suffix", "--segments", "ABC"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.answer["rows"].size(), 2u);  // 198.18.0.x share a segment; 198.18.1.1 does not
    for (const auto& row : o.answer["rows"]) {
        EXPECT_EQ(row["server"], "node1");
        // A random suffix follows the user base, so only the start of the user name can be
        // compared.
        EXPECT_NE(row["line"].get<std::string>().find("/9191/cli"), std::string::npos);
        // A dry run submits no row, which leaves each result empty.
        EXPECT_EQ(row["result"], "");
    }
    EXPECT_DOUBLE_EQ(o.answer["cost"].get<double>(), 40.0);  // 2 a day × 10 days × 2 lines
    // The price of 40 is quoted but not taken: the balance reads 100, not 60.
    EXPECT_DOUBLE_EQ(o.answer["balance"].get<double>(), 100.0);
    EXPECT_EQ(LineCount(), 0u);

    // Short of the count: exit 1 and nothing created.
    const Outcome shortRun = Generate("agent", {"--count", "3", "--type", "socks5", "--range", "node2"});
    EXPECT_EQ(shortRun.status, 1);
    // One row was found for the three asked for, and it is still listed. This run has no
    // --dry-run, so the empty store below shows that a short count creates nothing, not even the
    // row that was found.
    EXPECT_EQ(shortRun.answer["rows"].size(), 1u);
    EXPECT_EQ(LineCount(), 0u);
}

TEST_F(LinesGenerateTest, CreatesLinesAndWritesTheFile) {
    const auto file = m_dir / "out" / "lines.txt";
    const Outcome o = Generate("admin", {"--count", "4", "--type", "socks5", "--random-suffix", "--remark", "cli",
                                         "--limits", "5,100,200", "--out", file.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.answer["rows"].size(), 4u);
    for (const auto& row : o.answer["rows"]) EXPECT_EQ(row["result"], "添加成功");
    EXPECT_EQ(o.answer["created"], 4);
    EXPECT_EQ(LineCount(), 4u);
    // The file holds GBK text with CRLF line ends. It is read as raw bytes and converted before it
    // is compared with the UTF-8 literals here.
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = support::GbkToUtf8(bytes.str());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this heading.
    EXPECT_EQ(text.rfind("线路协议：Sock5\r\n格式为 IP|端口|账号|密码|到期时间\r\n", 0), 0u);
    // Two heading lines and one line for each of the four created rows make six.
    EXPECT_EQ(support::SplitText(text, "\r\n").size(), 6u);

    // Every IP is sold for 原神 now: the next preview finds nothing.
    EXPECT_EQ(Generate("admin", {"--count", "1", "--type", "socks5"}).status, 1);
}

TEST_F(LinesGenerateTest, PickupCode) {
    const Outcome o = Generate("admin", {"--count", "2", "--type", "socks5", "--range", "node1", "--random-suffix",
                                         "--pickup-code", "CLICODE", "--code-days", "5"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.answer["codeRegistered"], true);
    // Lines sold under a pickup code are created at once but are marked unusable until the code is
    // redeemed.
    for (const auto& row : o.answer["rows"]) EXPECT_EQ(row["verify"], "未提货无法使用线路");
    // The code is redeemed on the server object itself, without qmeshctl, and hands over both
    // lines of the run.
    EXPECT_EQ(m_server->PickUp("CLICODE", "buyer").lines.size(), 2u);
    // The same code again is refused before anything is created.
    const Outcome again = Generate("admin", {"--count", "1", "--type", "http", "--range", "node2", "--pickup-code",
                                             "CLICODE", "--code-days", "5"});
    EXPECT_EQ(again.status, 1);
    // Still the two lines of the first run: the refused one added none.
    EXPECT_EQ(LineCount(), 2u);
}

TEST_F(LinesGenerateTest, FailingRowsReadAsOnThePage) {
    // The same submission as the 线路添加 page's: each row "线路服务器异常", each a failed line without expiry.
    m_server->GetFaults().SetLineServersDown(true);
    const auto file = m_dir / "fail.txt";
    const Outcome o = Generate(
        "admin", {"--count", "2", "--type", "socks5", "--range", "node1", "--random-suffix", "--out", file.string()});
    // A run whose rows all fail still prints its report and writes its file; only the exit status
    // and the results tell it from a good one.
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.answer["rows"].size(), 2u);
    for (const auto& row : o.answer["rows"]) EXPECT_EQ(row["result"], "线路服务器异常");
    EXPECT_EQ(o.answer["failed"], 2);
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = support::GbkToUtf8(bytes.str());
    const auto lines = support::SplitTextCopy(text, "\r\n");
    // Two heading lines and two failed rows. The check is fatal because the lines are indexed
    // below.
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0] + "\r\n" + lines[1], "线路协议：Sock5\r\n格式为 IP|端口|账号|密码|到期时间");
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(lines[i].rfind("<!提交失败!>  198.18.", 0), 0u) << lines[i];
        // The password is the last filled field, and the bar after it closes with an empty expiry.
        EXPECT_TRUE(lines[i].ends_with("|linepw|")) << lines[i] << ": no expiry before the first created line";
    }
    EXPECT_EQ(LineCount(), 0u);
}

// Each call breaks one argument and must end with the usage status. Among the limits, "1,2" is one
// number short, "99999999999" does not fit 32 bits, "1.5" is not whole and "-2" lies below the
// lowest value, -1.
TEST_F(LinesGenerateTest, BadArguments) {
    EXPECT_EQ(Generate("admin", {"--count", "1", "--type", "socks5", "--segments", "AD"}).status, cli::kExitUsage);
    EXPECT_EQ(Generate("admin", {"--count", "0", "--type", "socks5"}).status, cli::kExitUsage);
    // Limits: three whole numbers from -1 up, refused before anything is sent.
    for (const char* limits : {"1,2", "abc,1,1", "99999999999,1,1", "1,1.5,1", "1,1,-2"})
        EXPECT_EQ(Generate("admin", {"--count", "1", "--type", "socks5", "--limits", limits}).status, cli::kExitUsage)
            << limits;
    EXPECT_EQ(LineCount(), 0u);
}

}  // namespace
}  // namespace qmesh
