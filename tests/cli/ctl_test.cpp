/*
 * Runs the qmeshctl command line inside the test process through cli::Run, with a scripted sender
 * in place of the network. The sender hands out queued answers in order and records the requests
 * it gets. A test queues the login answer first, then the answers for its command, calls RunCtl
 * and checks the exit status, both output streams and the recorded requests. Queue and record
 * outlast a run, so a test that plays a second script starts with a fresh sender. Refusals that
 * must come before any connection are checked through a flag the connector sets.
 */
#include "cli/ctl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands/changes.h"
#include "commands/scripted_sender.h"
#include "formats/line_listing.h"
#include "link/frames.h"
#include "support/date_time.h"
#include "support/text.h"

using namespace qmesh;
using namespace qmesh::cli;
using qmesh::testing::ScriptedSender;

namespace {

// The account password RunCtl passes. The text is unusual, so finding it in the output means that
// it leaked.
const char* kSecret = "S3cr3t-pw!";

// Result 1 is a successful login and -2 a wrong account or password. A role of 0 is refused even
// with result 1.
link::Bytes LoginAnswer(int32_t result, int32_t role = 1) {
    return link::SerializeItems({link::IntItem(result), link::IntItem(role), "token", link::TextItem("all")});
}

// A file in the test's temporary directory, removed at the end.
class TempFile {
public:
    // The process id in the name keeps test processes that run side by side from sharing a file.
    TempFile(const std::string& name, const std::string& content)
        : m_path(::testing::TempDir() + "qmeshctl_" + std::to_string(::getpid()) + "_" + name) {
        // Binary mode writes line ends as given. The stream is a temporary, so the file is
        // complete and closed when this statement ends.
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// What one run left behind. A status of -1 means that Run has not returned one, and `connected`
// tells whether the run got as far as asking for a connection.
struct Outcome {
    int status = -1;
    std::string out, err;
    bool connected = false;
};

class CtlTest : public ::testing::Test {
protected:
    // Runs qmeshctl with the global options and `args`; the sender plays the scripted answers.
    Outcome RunCtl(std::vector<std::string> args) {
        // The test's arguments follow the fixture's options, so a test can put further global
        // options such as --server in front of its subcommand.
        std::vector<std::string> all = {"qmeshctl", "--config", m_config.path(), "--user", "op", "--password", kSecret};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers refer to the strings in `all`, which must not change from here until Run
        // has returned.
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        Outcome outcome;
        // Run expects shared ownership, but the sender belongs to the fixture. The pointer
        // returned has an empty owner, so releasing it deletes nothing and the test can still look
        // at what was sent.
        Connector connect = [&](const ConnectionSettings& settings, std::string*) {
            outcome.connected = true;
            m_settings = settings;
            return std::shared_ptr<link::RequestSender>(std::shared_ptr<void>(), &sender);
        };
        outcome.status = cli::Run(static_cast<int>(argv.size()), argv.data(), out, err, connect);
        outcome.out = out.str();
        outcome.err = err.str();
        // Checked on every run, so failure messages are covered as well as normal output.
        EXPECT_EQ(outcome.out.find(kSecret), std::string::npos);
        EXPECT_EQ(outcome.err.find(kSecret), std::string::npos);
        return outcome;
    }

    // Both at() calls throw when the request or its first item is missing, so a run that sent too
    // little fails the test instead of reading past the end.
    std::string SentName(size_t i) { return link::ItemText(sender.sent.at(i).items.at(0)); }

    // Host and port here are the ones a run uses when it gets no --server option.
    TempFile m_config{"config.ini", "[server]\nhost = 127.0.0.1\nport = 18883\n"};
    // The settings of the last connection asked for; a run that stops before connecting leaves
    // them as they were.
    ConnectionSettings m_settings;
    ScriptedSender sender;
};

TEST_F(CtlTest, LogsInOnceThenRunsTheCommand) {
    sender.Answer(LoginAnswer(1));
    // 88.5 has an exact binary form, so the comparison with the parsed JSON number needs no
    // tolerance.
    sender.Answer(link::RealItem(88.5));
    Outcome o = RunCtl({"balance"});
    EXPECT_EQ(o.status, kExitOk) << o.err;
    EXPECT_EQ(nlohmann::json::parse(o.out)["balance"], 88.5);
    // One login and one command: a second login or a repeated request would raise the count.
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(SentName(0), "通讯_用户登陆");
    EXPECT_EQ(sender.sent[0].items.at(3), link::TextItem("2.1.5"));
    EXPECT_EQ(SentName(1), "通讯_获取用户余额");
    // No --server option was given, so these values show that the config file was read.
    EXPECT_EQ(m_settings.host, "127.0.0.1");
    EXPECT_EQ(m_settings.port, 18883);
}

TEST_F(CtlTest, ServerOptionOverridesTheSettings) {
    // Only the login is scripted. The command itself gets no answer, which does not matter here
    // because the test looks at the connection settings alone.
    sender.Answer(LoginAnswer(1));
    RunCtl({"--server", "10.1.2.3:9999", "server-time"});
    EXPECT_EQ(m_settings.host, "10.1.2.3");
    EXPECT_EQ(m_settings.port, 9999);
}

TEST_F(CtlTest, ResultsOtherThanOneFailWithAReason) {
    struct Case {
        std::vector<std::string> args;
        link::Bytes answer;
        int status;
        // An empty text is found in any string, so cases that leave it empty place no demand on
        // stderr.
        std::string errPart;
    };
    // The same number does not mean the same in each command: 1 is success for line-hours and 2 is
    // success for server-save, while 0 is a failure for line-change. A voucher's balance of -4 is
    // a refusal in the place of an amount. An empty answer counts as a timeout.
    const Case cases[] = {
        {{"line-hours", "n1", "u", "-24"}, link::IntItem(1), kExitOk, ""},
        {{"code-query", "C1"}, std::string("\x01\x02\x01\x01", 4), kExitFailed, "does not exist (result -2)"},
        {{"codes"}, std::string("\x01\x01\x02", 3), kExitOk, ""},
        {{"codes"}, "", kExitFailed, "qmeshctl codes: timed out after 10 s\n"},
        {{"server-save", "--node", "n", "--manage-address", "1.1.1.1:9", "--entry-ip", "2.2.2.2,3.3.3.3", "--price",
          "1.5", "--socks5-port", "1080", "--http-port", "8080"},
         link::IntItem(2),
         kExitOk,
         ""},
        {{"voucher-balance", "V1"}, link::RealItem(-4.0), kExitFailed, "banned"},
        {{"line-change", "n1", "u", "--remark", "r"}, link::IntItem(0), kExitFailed, "failure"},
    };
    for (const auto& c : cases) {
        // A fresh sender drops unused answers and old requests, so no case can be served from the
        // one before it.
        sender = ScriptedSender();
        sender.Answer(LoginAnswer(1));
        sender.Answer(c.answer);
        Outcome o = RunCtl(c.args);
        EXPECT_EQ(o.status, c.status) << c.args[0] << ": " << o.err;
        EXPECT_NE(o.err.find(c.errPart), std::string::npos) << c.args[0] << ": " << o.err;
        if (c.status == kExitOk) {
            EXPECT_TRUE(nlohmann::json::accept(o.out)) << c.args[0] << ": " << o.out;
        } else {
            EXPECT_EQ(o.out, "") << c.args[0];  // a failure prints only its reason, on stderr
        }
    }
}

// A change whose answer was lost is read back where it can be; where it cannot, the row says its outcome is
// unknown on stdout and the run fails, instead of reporting a failure that may not be one.
TEST_F(CtlTest, ALineAddRefusedWithoutALostAttemptFails) {
    // The script holds the login, the server clock and the refusal, in the order the run asks for
    // them. It has no listing, because a refusal without an earlier lost attempt calls for no
    // read-back: the line with that name cannot be this run's own.
    sender.Answer(LoginAnswer(1));
    sender.Answer(link::DateTimeItem(45000.0));  // the server clock before the request
    sender.Answer(link::IntItem(-3));
    // This --password follows the subcommand and is the new line's password; the account's own was
    // already given among the global options.
    const Outcome o = RunCtl(
        {"line-add", "--node", "n1", "--user", "u", "--password", "p", "--days", "30", "--address", "1.1.1.1/1080"});
    EXPECT_EQ(o.status, kExitFailed);
    EXPECT_NE(o.err.find("same user name"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}

TEST_F(CtlTest, ChangesWithALostAnswerAreReadBackOrReportedUnknown) {
    // The wait of 10000 ms is what the message later shows as 10 s.
    link::Reply lost;
    lost.status = link::ReplyStatus::TimedOut;
    lost.waitMs = 10000;
    struct Case {
        std::vector<std::string> args;
        std::vector<link::Reply> answers;  // after the login's
        int status;
        std::string out;
    };
    // Turns plain bytes into a Reply, so that answered and lost requests can stand in the same
    // list.
    auto answered = [](link::Bytes bytes) {
        link::Reply reply;
        reply.status = link::ReplyStatus::Answered;
        reply.bytes = std::move(bytes);
        return reply;
    };
    // A lost code-delete is followed by a query, and the bytes that mean "does not exist" to
    // code-query then prove that the deletion took effect. The two other changes have a single
    // lost reply and no read-back, so their outcome stays unknown.
    const Case cases[] = {
        // The read-back says the code is gone: it was deleted.
        {{"code-delete", "C1"}, {lost, answered(std::string("\x01\x02\x01\x01", 4))}, kExitOk, "\"read_back\": true"},
        // The read-back got no answer either: nobody knows.
        {{"code-delete", "C1"}, {lost, lost}, kExitFailed, "\"unknown\": true"},
        {{"voucher-create", "10"}, {lost}, kExitFailed, "\"unknown\": true"},
        {{"line-hours", "n1", "u1", "24"}, {lost}, kExitFailed, "\"unknown\": true"},
        // A read that got no answer changed nothing: no unknown outcome.
        {{"voucher-balance", "V1"}, {lost}, kExitFailed, ""},
    };
    for (const Case& c : cases) {
        sender = ScriptedSender();
        sender.Answer(LoginAnswer(1));
        for (const link::Reply& reply : c.answers) sender.AnswerReply(reply);
        const Outcome o = RunCtl(c.args);
        EXPECT_EQ(o.status, c.status) << c.args[0] << ": " << o.err;
        // Here an empty text is a demand of its own: stdout must stay empty, because a failed read
        // has no outcome to report.
        if (c.out.empty()) {
            EXPECT_EQ(o.out, "") << c.args[0];
        } else {
            EXPECT_NE(o.out.find(c.out), std::string::npos) << c.args[0] << ": " << o.out;
        }
        // The reason is printed on stderr even when stdout carries a row with the unknown outcome.
        if (c.status != kExitOk) {
            EXPECT_NE(o.err.find("timed out after 10 s"), std::string::npos) << o.err;
        }
    }
}

TEST_F(CtlTest, ArgumentsReachTheRequest) {
    sender.Answer(LoginAnswer(1));
    sender.Answer(link::IntItem(1));
    ASSERT_EQ(RunCtl({"line-hours", "n1", "u1", "-24"}).status, kExitOk);
    // The item after node and user is the number of hours. The leading minus must neither be taken
    // for an option nor be lost on the way.
    EXPECT_EQ(sender.sent.at(1).items.at(3), link::IntItem(-24));

    // With a new sender, index 0 is the login again and index 1 the command.
    sender = ScriptedSender();
    sender.Answer(LoginAnswer(1));
    sender.Answer(link::IntItem(1));
    ASSERT_EQ(RunCtl({"line-change", "n1", "u1", "--project", "原神"}).status, kExitOk);
    // Only --project was given, yet the request keeps its full length. What was not named travels
    // as 0 or as the mark *—*, so each item stays in its place.
    EXPECT_EQ(sender.sent.at(1).items,
              (link::ItemList{link::TextItem("通讯_修改线路信息"), link::TextItem("n1"), link::TextItem("u1"),
                              link::IntItem(0), link::TextItem("*—*"), link::TextItem("原神")}));
}

TEST_F(CtlTest, LoginFailureAndMissingCredentials) {
    sender.Answer(LoginAnswer(-2));
    Outcome o = RunCtl({"balance"});
    EXPECT_EQ(o.status, kExitNoLogin);
    EXPECT_NE(o.err.find("wrong account or password"), std::string::npos) << o.err;
    // The login was the only request: the command is not sent once the login has failed.
    EXPECT_EQ(sender.sent.size(), 1u);

    sender = ScriptedSender();
    sender.Answer(LoginAnswer(1, 0));
    EXPECT_EQ(RunCtl({"balance"}).status, kExitNoLogin);  // role 0 is refused

    // Built by hand because RunCtl would add the password that has to be missing here.
    std::vector<const char*> argv = {"qmeshctl", "--config", m_config.path().c_str(), "--user", "op", "balance"};
    std::ostringstream out, err;
    bool connected = false;
    // The connector returns a null sender, which is never used: the missing password must be
    // noticed before a connection is asked for.
    int status =
        cli::Run(static_cast<int>(argv.size()), argv.data(), out, err, [&](const ConnectionSettings&, std::string*) {
            connected = true;
            return std::shared_ptr<link::RequestSender>();
        });
    EXPECT_EQ(status, kExitUsage);
    EXPECT_FALSE(connected);
}

TEST_F(CtlTest, ExportsTheListingAsCsvOrJson) {
    formats::LineRecord r;
    r.server = "1.1.1.1:9&n1";
    r.user = "u1";
    r.remark = "备注";
    // The listing is packed as the server sends it: text, then GBK, then a compressed frame. The
    // run has to undo this in reverse, and the Chinese remark shows whether the conversion worked.
    const link::Bytes listing = link::CompressFrame(support::Utf8ToGbk(formats::BuildLineListing({r})));
    for (const std::string format : {"csv", "json"}) {
        sender = ScriptedSender();
        sender.Answer(LoginAnswer(1));
        sender.Answer(listing);
        Outcome o = RunCtl({"lines-export", "--format", format});
        ASSERT_EQ(o.status, kExitOk) << o.err;
        if (format == "csv") {
            EXPECT_EQ(o.out.substr(0, 7), "server,");
            // The leading line break ties the match to the start of a row. The server cell keeps
            // its full text here, whereas the template placeholder prints only the node name.
            EXPECT_NE(o.out.find("\n1.1.1.1:9&n1,u1,"), std::string::npos) << o.out;
        } else {
            auto array = nlohmann::json::parse(o.out);
            ASSERT_EQ(array.size(), 1u);
            EXPECT_EQ(array[0]["remark"], "备注");
        }
        EXPECT_EQ(sender.sent.at(1).items.at(1), "");  // all servers: the empty text
    }
}

TEST_F(CtlTest, ExportsThroughATemplate) {
    formats::LineRecord r;
    r.server = "1.1.1.1:9&n1";
    r.user = "u1";
    r.password = "p1";
    r.protocol = "2";
    r.address = "2.2.2.2/8080";
    r.expiresAt = "2025-03-07 09:05:00";
    r.remark = "备注";
    // The second record differs in user and protocol alone, so any other difference between the
    // two printed lines would be an error.
    formats::LineRecord r2 = r;
    r2.user = "u2";
    r2.protocol = "1";
    sender.Answer(LoginAnswer(1));
    sender.Answer(link::CompressFrame(support::Utf8ToGbk(formats::BuildLineListing({r, r2}))));
    Outcome o = RunCtl(
        {"lines-export", "--template", "{protocol}://{user}:{password}@{ip}:{port} {expires} {server} {remark}"});
    ASSERT_EQ(o.status, kExitOk) << o.err;
    EXPECT_EQ(o.out,
              "http://u1:p1@2.2.2.2:8080 2025-03-07 09:05:00 n1 备注\n"
              "socks5://u2:p1@2.2.2.2:8080 2025-03-07 09:05:00 n1 备注\n");

    // An unknown placeholder is refused before anything is sent.
    sender = ScriptedSender();
    o = RunCtl({"lines-export", "--template", "{user}:{pass}"});
    EXPECT_EQ(o.status, kExitUsage);
    EXPECT_NE(o.err.find("unknown placeholder in the template: {pass}"), std::string::npos) << o.err;
    EXPECT_FALSE(o.connected);
    // A template and a format cannot be combined. This too is a usage error, so the unscripted
    // sender can stay in place.
    EXPECT_EQ(RunCtl({"lines-export", "--template", "{user}", "--format", "csv"}).status, kExitUsage);
}

TEST_F(CtlTest, StatementAsCsvShowsTheListCells) {
    // Two entries divided by a line break, the second of them not JSON. The export leaves it out
    // without failing the run.
    const std::string statement =
        "{\"时间\":\"2025-03-07 21:00:00\",\"原有金额\":100,\"变动金额\":-10,\"最终金额\":90,\"操作结果\":\"成功\","
        "\"操作说明\":\"生成线路, 2条\"}\r\nnot json";
    sender.Answer(LoginAnswer(1));
    sender.Answer(link::SerializeItems({link::IntItem(1), link::TextItem(statement)}));
    Outcome o = RunCtl({"statement", "--format", "csv"});
    ASSERT_EQ(o.status, kExitOk) << o.err;
    // The date loses its leading zeros, 2025-03-07 becoming 2025/3/7. The amounts change order to
    // final, change and previous: 90, -10, 100. The note contains a comma and is therefore quoted,
    // and the first cell is a row number.
    EXPECT_EQ(o.out,
              "序,时间,最终余额,变更金额,操作前余额,操作结果,操作原因\r\n"
              "1,2025/3/7 21:00:00,90,-10,100,成功,\"生成线路, 2条\"\r\n");

    sender = ScriptedSender();
    sender.Answer(LoginAnswer(1));
    // With a refused statement not even the header row may appear on stdout.
    sender.Answer(link::SerializeItems({link::IntItem(-2), link::TextItem("")}));
    o = RunCtl({"statement", "--format", "csv"});
    EXPECT_NE(o.status, kExitOk);
    EXPECT_EQ(o.out, "");
}

TEST_F(CtlTest, ExportFiltersAsTheConsoleSearchDoes) {
    // Sets the fields the filters compare; the server is the same for every line and so decides
    // nothing.
    auto line = [](const char* user, const char* password, const char* protocol, const char* project,
                   const char* remark, const char* creator) {
        formats::LineRecord r;
        r.server = "1.1.1.1:9&n1";
        r.user = user;
        r.password = password;
        r.protocol = protocol;
        r.project = project;
        r.remark = remark;
        r.creator = creator;
        return r;
    };
    // The values differ in case on purpose. Fuzzy "ab" finds the user ABC and fuzzy "AB" the
    // password abc, so case is ignored there. For remarks it counts: "VIP" does not find "vip".
    const link::Bytes listing = link::CompressFrame(support::Utf8ToGbk(formats::BuildLineListing({
        line("ab", "Pw", "1", "原神", "vip", "admin"),
        line("ABC", "x", "2", "王者", "vip客户", "agent"),
        line("u3", "abc", "1", "原神", "普通", "agent"),
    })));
    // Several options must all hold: the project alone fits ab and u3, the creator alone ABC and
    // u3, so together they leave u3. The type may be given by name or number, http being protocol
    // 2.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> users;
    } cases[] = {
        {{}, {"ab", "ABC", "u3"}},
        {{"--line-user", "ab"}, {"ab"}},
        {{"--line-user", "ab", "--fuzzy"}, {"ab", "ABC"}},
        {{"--line-password", "AB", "--fuzzy"}, {"u3"}},
        {{"--remark", "vip", "--fuzzy"}, {"ab", "ABC"}},
        {{"--project", "原神", "--creator", "agent"}, {"u3"}},
        {{"--type", "http"}, {"ABC"}},
        {{"--type", "1", "--remark", "VIP", "--fuzzy"}, {}},
    };
    for (const Case& c : cases) {
        sender = ScriptedSender();
        sender.Answer(LoginAnswer(1));
        sender.Answer(listing);
        std::vector<std::string> args = {"lines-export"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome o = RunCtl(args);
        ASSERT_EQ(o.status, kExitOk) << o.err;
        std::vector<std::string> users;
        for (const auto& record : nlohmann::json::parse(o.out)) users.push_back(record["user"]);
        // Compared as lists, so the filter must also keep the order of the listing.
        EXPECT_EQ(users, c.users) << ::testing::PrintToString(c.options);
    }
    sender = ScriptedSender();
    EXPECT_EQ(RunCtl({"lines-export", "--type", "ftp"}).status, kExitUsage);
}

TEST_F(CtlTest, ImportCreatesGoodRowsAndReportsTheRest) {
    TempFile csv("import.csv",
                 "node,user,password,type,days,address\n"
                 "n1,u1,p1,socks5,30,1.1.1.1/1080\n"
                 "n1,u2,p2,bogus,30,1.1.1.2/1080\n"
                 "n1,u3,p3,http,30,1.1.1.3/8080\n");
    sender.Answer(LoginAnswer(1));
    sender.Answer(link::DateTimeItem(45000.0));  // the server clock before the rows
    sender.Answer(link::IntItem(1));
    sender.Answer(link::IntItem(-3));
    Outcome o = RunCtl({"lines-import", csv.path()});
    // One created line does not make the run a success: the exit status tells a script that rows
    // need attention.
    EXPECT_EQ(o.status, kExitFailed);
    auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report["created"], 1);
    EXPECT_EQ(report["failed"], 1);
    EXPECT_EQ(report["skipped"], 1);
    EXPECT_EQ(report["rows"][1]["line"], 3);
    EXPECT_NE(o.err.find("line 3 skipped"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("line 4 (u3) failed"), std::string::npos) << o.err;
    ASSERT_EQ(sender.sent.size(), 4u);  // login, the clock and the two good rows
    EXPECT_EQ(sender.sent[3].items.at(2), link::TextItem("u3"));
    // The type http from the file goes out as the number 2.
    EXPECT_EQ(sender.sent[3].items.at(4), link::IntItem(2));
}

TEST_F(CtlTest, ImportReadsBackARowWhoseAnswerWasLost) {
    // Each of the five rows takes its own path: u1 is lost but found, u2 is lost and then refused,
    // u3 stays unknown, u4 first meets a dead link, and u5 succeeds at once. The answers below
    // must keep exactly this order.
    TempFile csv("lost.csv",
                 "node,user,password,type,days,address\n"
                 "n1,u1,p1,socks5,30,1.1.1.1/1080\n"
                 "n1,u2,p2,socks5,30,1.1.1.2/1080\n"
                 "n1,u3,p3,socks5,30,1.1.1.3/1080\n"
                 "n1,u4,p4,socks5,30,1.1.1.4/1080\n"
                 "n1,u5,p5,socks5,30,1.1.1.5/1080\n");
    // n1's listing after u1's request: u1 as the row asked for it.
    formats::LineRecord u1;
    u1.server = "1.1.1.1:9&n1";
    u1.user = "u1";
    u1.password = "p1";
    u1.address = "1.1.1.1/1080";
    u1.remark = " ";                       // as the server sends an empty remark
    u1.createdAt = "2023-03-15 00:00:00";  // after the clock the run starts with: this run's line
    const link::Bytes listing = link::CompressFrame(support::Utf8ToGbk(formats::BuildLineListing({u1})));
    // The pause before a second look at the listing is a setting shared by the whole process. It
    // is zero for this run and goes back to a second before the checks start.
    commands::SetRecheckPause(std::chrono::milliseconds(0));
    sender.Answer(LoginAnswer(1));
    sender.Answer(link::DateTimeItem(*support::ParseDateTimeText("2023-03-14 00:00:00")));  // the clock
    sender.Answer("");                 // u1 timed out: the line may have been created
    sender.Answer(listing);            // ... and it was
    sender.Answer("");                 // u2 timed out
    sender.Answer(listing);            // ... and its server does not list it
    sender.Answer(listing);            // ... not even a moment later
    sender.Answer(link::IntItem(-4));  // so it is sent again: balance too low
    sender.Answer("");                 // u3 timed out
    sender.Answer("");                 // ... and so did the read-back: nobody knows
    link::Reply refused;
    refused.status = link::ReplyStatus::NoConnection;  // never sent: certainly not created, nothing to read back
    refused.detail = "Connection refused";
    // One refusal for each attempt the command makes. Using its own constant keeps the script in
    // step if the number of attempts changes.
    for (int attempt = 0; attempt < commands::kAddLineAttempts; ++attempt) sender.AnswerReply(refused);
    sender.Answer(link::IntItem(1));  // ... so it is sent again once the link is back, without a read-back
    sender.Answer(link::IntItem(1));
    Outcome o = RunCtl({"lines-import", csv.path()});
    commands::SetRecheckPause(std::chrono::milliseconds(1000));
    EXPECT_EQ(o.status, kExitFailed);
    auto report = nlohmann::json::parse(o.out);
    // u1, u4 and u5 were created, u2 failed and u3 is unknown, which accounts for all five rows.
    EXPECT_EQ(report["created"], 3);
    EXPECT_EQ(report["failed"], 1);
    EXPECT_EQ(report["unknown"], 1);
    EXPECT_EQ(report["rows"][0]["read_back"], true);
    EXPECT_FALSE(report["rows"][0].contains("error"));
    EXPECT_EQ(report["rows"][2]["unknown"], true);
    EXPECT_FALSE(report["rows"][3].contains("unknown"));
    EXPECT_FALSE(report["rows"][3].contains("read_back"));
    EXPECT_EQ(report["rows"][3]["result"], 1);
    EXPECT_NE(o.err.find("line 3 (u2) failed: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("line 4 (u3) unknown"), std::string::npos) << o.err;
    // Rows that ended well leave no trace on stderr, even though u1 lost its answer and u4 had no
    // connection for a while.
    EXPECT_EQ(o.err.find("(u4)"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("(u1)"), std::string::npos) << o.err;
    // Index 3 follows the login, the clock and u1's own request.
    EXPECT_EQ(SentName(3), "通讯_获取线路信息") << "the read-back asks for n1's lines";
    EXPECT_EQ(link::ItemText(sender.sent.at(3).items.at(1)), "n1");
    // Counted from the end, because the number of requests before it depends on how often u4 was
    // tried. The last request is u5's.
    EXPECT_EQ(SentName(sender.sent.size() - 2), "通讯_添加线路") << "u4 again, once the link is back";
    EXPECT_EQ(sender.sent.at(sender.sent.size() - 2).items.at(2), link::TextItem("u4"));
}

TEST_F(CtlTest, AFailedCommandWritesOnlyItsReasonAndNothingOnStdout) {
    link::Reply unreadable;
    unreadable.status = link::ReplyStatus::Unreadable;
    unreadable.detail = "check that the [link] key pieces match the server's";
    // No wait is set here, so the case checks only for the words "timed out" and for no duration.
    link::Reply timedOut;
    timedOut.status = link::ReplyStatus::TimedOut;
    struct Case {
        std::vector<std::string> args;
        link::Reply reply;
        std::string reason;
    } cases[] = {
        {{"balance"}, link::Reply{}, "no connection"}, {{"server-time"}, unreadable, "[link] key pieces"},
        {{"servers"}, timedOut, "timed out"},          {{"codes"}, unreadable, "[link] key pieces"},
        {{"lines-export"}, timedOut, "timed out"},
    };
    // The login succeeds each time; it is the command's own reply that fails. For lines-export
    // this means that no part of an export may be printed either.
    for (Case& c : cases) {
        sender = ScriptedSender();
        sender.Answer(LoginAnswer(1));
        sender.AnswerReply(c.reply);
        Outcome o = RunCtl(c.args);
        EXPECT_EQ(o.status, kExitFailed) << c.args[0];
        EXPECT_EQ(o.out, "") << c.args[0];
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << c.args[0] << ": " << o.err;
    }
}

TEST_F(CtlTest, ABadImportHeaderSendsNothing) {
    // The header lacks columns an import needs. The file is checked before the connection is made,
    // so not even a login goes out.
    TempFile csv("bad.csv", "node,user\nn1,u1\n");
    Outcome o = RunCtl({"lines-import", csv.path()});
    EXPECT_EQ(o.status, kExitUsage);
    EXPECT_FALSE(o.connected);
    EXPECT_NE(o.err.find("missing column"), std::string::npos) << o.err;
}

TEST_F(CtlTest, HelpListsASubcommandForEveryCatalogueCommand) {
    Outcome o = RunCtl({"--help"});
    EXPECT_EQ(o.status, kExitOk);
    for (const auto& info : protocol::kCatalogue) {
        const std::string name(SubcommandName(info.id));
        // The spaces around the name keep one subcommand from passing for another: "balance" must
        // not be found inside "voucher-balance".
        EXPECT_NE(o.out.find("  " + name + " "), std::string::npos) << name;
    }
    EXPECT_FALSE(o.connected);
}

}  // namespace
