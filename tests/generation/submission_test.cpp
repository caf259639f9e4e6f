/*
 * Submits preview rows to a central server run by the fixture and compares what the report, the
 * callbacks, the result file and the server's store say about them. A run needs the server records
 * and the clock fetched over the link beforehand; in pickup mode it also collects the created
 * lines, which are then registered under a code. Faults set on the server drop answers or take the
 * line servers down, and a relay adds delay, to settle what is reported when an answer is lost or
 * late. The tests of limit fields and file names need no server.
 */
#include "generation/submission.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "central/central_fixture.h"
#include "central/pickup.h"
#include "commands/pickup_codes.h"
#include "commands/servers.h"
#include "commands/settle.h"
#include "formats/bound_lines.h"
#include "generation/limit_fields.h"
#include "netpeers/delay_proxy.h"
#include "support/text.h"

using namespace qmesh;
using namespace qmesh::generation;

namespace {

// Binary mode keeps CRLF and the GBK bytes as they are on disk, which the comparisons below depend
// on.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SubmissionTest : public central::testing::CentralFixture {
protected:
    void SetUp() override {
        CentralFixture::SetUp();
        m_client = LoggedIn("admin");
        // The process id keeps test processes that run side by side out of each other's folder.
        m_dir = std::filesystem::path(::testing::TempDir()) / ("qmesh_submission_" + std::to_string(::getpid()));
        // The folder is removed but not created, so writing a result file has to create it along
        // with any subfolder.
        std::filesystem::remove_all(m_dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        CentralFixture::TearDown();
    }

    SubmitReport Submit(const std::vector<PreviewRow>& rows, const SubmitSettings& settings = {},
                        std::vector<std::string>* log = nullptr) {
        const auto servers = commands::FetchServerRecords(m_client->link, true);
        // An ASSERT would not compile here, since it returns without a value from a function that
        // must return a report.
        EXPECT_TRUE(servers.Ok());
        SubmitEvents events;
        // Without a log the callback stays unset, so the run must manage with events that nobody
        // listens to.
        if (log) events.log = [log](const std::string& text) { log->push_back(text); };
        return SubmitRows(m_client->link, rows, servers.value.records, servers.value.clock, settings, events);
    }

    int64_t LineCount() {
        // The lock lives until the function returns, so it covers the count.
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().CountLines();
    }

    std::unique_ptr<central::testing::Client> m_client;
    std::filesystem::path m_dir;
};

TEST_F(SubmissionTest, LineModeResultsFileAndLog) {
    ASSERT_EQ(AddLine(*m_client, "node1", "dup"), 1);
    // A row is split at "/", so the slash in the second row's password gives six parts where five
    // are expected.
    const std::vector<PreviewRow> rows = {
        {"198.18.0.1/1080/dup/pw/30天", "node1"},  // same user name: -3 before the first success
        {"198.18.0.2/1080/u2/a/b/30天", "node1"},  // "/" in the password: refused, no file line
        {"198.18.0.2/1080/u2/pw/30天", "node1"},   // created
        {"198.18.2.1/1080/u3/pw/30天", "gone"},    // server deleted since the preview
        {"198.18.2.1/1080/u4/pw/30天", ""},        // no server
        {"198.18.1.1/1080/dup/pw/30天", "node1"},  // -3 after the first success: the expiry is known
    };
    std::vector<std::string> log;
    const SubmitReport report = Submit(rows, {}, &log);
    EXPECT_EQ(report.results, (std::vector<std::string>{"已有相同用户名", "线路信息错误-2", "添加成功",
                                                        "服务器信息错误-1", "服务器信息错误", "已有相同用户名"}));
    // Six rows but only three counted: one created and two refused for their user name. Rows that
    // fail for their own text or their server count neither as created nor as failed, and they
    // leave no log entry either.
    EXPECT_EQ(report.created, 1);
    EXPECT_EQ(report.failed, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"生成用户失败：服务器（node1）线路信息（dup）",
                                             "生成用户成功：服务器（node1|线路类型:sock5）线路信息（u2|30天）",
                                             "生成用户失败：服务器（node1）线路信息（dup）"}));
    std::string error;
    // "/" binds before "+=", so ".txt" is appended to the finished path without a separator. The
    // "sub/" in the name stays a folder.
    const auto path = m_dir / SafeResultName("sub/线路生成") += ".txt";
    ASSERT_TRUE(WriteResultFile(path, report.fileText, &error)) << error;
    EXPECT_EQ(ReadBytes(path), ReadBytes(std::filesystem::path(QMESH_GENERATION_FIXTURES) / "line_mode_result.txt"));
    // A second write replaces the file.
    ASSERT_TRUE(WriteResultFile(path, "x", &error));
    EXPECT_EQ(ReadBytes(path), "x");
}

TEST_F(SubmissionTest, EveryRowFailing) {
    // The central server still answers; what it reports is that the line servers cannot be
    // reached. Both rows therefore count as failed, not as unknown.
    m_server->GetFaults().SetLineServersDown(true);
    const SubmitReport report =
        Submit({{"198.18.0.1/1080/a/pw/30天", "node1"}, {"198.18.2.1/9191/b/pw/30天", "node2"}}, {});
    EXPECT_EQ(report.results, (std::vector<std::string>{"线路服务器异常", "线路服务器异常"}));
    EXPECT_EQ(report.created, 0);
    EXPECT_EQ(report.failed, 2);
    // Without a single success no expiry is known, so the last column stays empty. The port comes
    // from the row, whatever protocol the heading names.
    EXPECT_EQ(report.fileText,
              "线路协议：Sock5\r\n格式为 IP|端口|账号|密码|到期时间\r\n<!提交失败!>  198.18.0.1|1080|a|pw|\r\n"
              "<!提交失败!>  198.18.2.1|9191|b|pw|\r\n");
    EXPECT_EQ(LineModeClosingMessage("abc", 0, 2),
              "提交完毕，结果请在左边查看，成功的线路已保存至桌面-abc.txt\r\n\r\n成功：0  失败:2");
}

TEST_F(SubmissionTest, AgentBalanceTooLow) {
    auto agent = LoggedIn("agent");  // balance 100; node1 costs 2 a day
    const auto servers = commands::FetchServerRecords(agent->link, true);
    ASSERT_TRUE(servers.Ok());
    const SubmitReport report =
        SubmitRows(agent->link, {{"198.18.0.1/1080/a/pw/60天", "node1"}, {"198.18.0.2/1080/b/pw/30天", "node1"}},
                   servers.value.records, servers.value.clock, {});
    // 60 days at 2 cost 120, more than the balance of 100. The refusal does not end the run: the
    // second row costs 60 and leaves 40.
    EXPECT_EQ(report.results, (std::vector<std::string>{"代理余额不足", "添加成功"}));
    EXPECT_NEAR(FindAccount("agent")->balance, 40.0, 1e-6);
}

TEST_F(SubmissionTest, ABalanceForThreeOfFiveLinesCreatesTheFirstThreeInEveryRun) {
    // 15 days at 2.0 a day: 30 a line, so 100 pays for three. The link allows 16 requests in flight, but the
    // balance does not cover the run: it goes one row at a time, as the operator reads its result.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto agent = FindAccount("agent");
        // Three lines at 30 leave 10, so without this reset the next run could not pay for even
        // one.
        agent->balance = 100.0;
        PutAccount(*agent);
        auto client = LoggedIn("agent");
        const auto servers = commands::FetchServerRecords(client->link, true);
        ASSERT_TRUE(servers.Ok());
        std::vector<PreviewRow> rows;
        // The run's number is part of the user name because lines of earlier runs are still stored
        // and would be refused as duplicates.
        for (int i = 0; i < 5; ++i)
            rows.push_back({"198.18.0.1/1080/r" + std::to_string(run) + "u" + std::to_string(i) + "/pw/15天", "node1"});
        size_t mostInFlight = 0;
        SubmitEvents events;
        events.progress = [&](size_t, int, size_t inFlight) { mostInFlight = std::max(mostInFlight, inFlight); };
        const SubmitReport report =
            SubmitRows(client->link, rows, servers.value.records, servers.value.clock, {}, events);
        EXPECT_EQ(report.results, (std::vector<std::string>{"添加成功", "添加成功", "添加成功", "代理余额不足",
                                                            "代理余额不足"}));
        // Zero, not one: progress is reported once a row is done, and with one row at a time no
        // other is on its way then.
        EXPECT_EQ(mostInFlight, 0u);
    }
}

TEST_F(SubmissionTest, ALineThereBeforeTheRunOrCreatedByAnEarlierRowIsNotTakenForARowsOwn) {
    // "pre" exists with the row's password and address, created a day before the run; "twice" is on two rows.
    // The rows' first answers are lost after the server handled them: the read-backs must tell them apart.
    using central::testing::kNow;
    // The server's clock goes back a day for this one line and is restored before the run's own
    // clock is fetched. The creation time is what sets "pre" apart from a line the run makes.
    m_now = kNow - 1.0;
    ASSERT_EQ(AddLine(*m_client, "node1", "pre"), 1);
    m_now = kNow;
    auto client = std::make_unique<central::testing::Client>();
    link::LinkSettings quick;
    quick.address = "127.0.0.1";
    quick.port = m_server->Port();
    quick.defaultTimeoutMs = 300;
    // With one request in flight the second "twice" row is sent only after the first is settled,
    // so it is certain which row creates the line.
    quick.inFlight = 1;
    ASSERT_TRUE(client->link.SetUp(quick, [](link::NoticeKind) {}));
    ASSERT_EQ(Login(*client, "admin"), 1);
    const auto servers = commands::FetchServerRecords(client->link, true);
    ASSERT_TRUE(servers.Ok());
    // This pause belongs to the process and not to the client, so the end of the test sets it back
    // for those that follow.
    commands::SetRecheckPause(std::chrono::milliseconds(100));
    // Only answers to this command are dropped; the read-back that follows a lost answer gets
    // through.
    const std::string addLine(protocol::Info(protocol::Command::AddLine).name);
    const auto submit = [&](const std::vector<PreviewRow>& rows, int lostAnswers) {
        m_server->GetFaults().DropAnswerOf(addLine, lostAnswers);
        return SubmitRows(client->link, rows, servers.value.records, servers.value.clock, {});
    };
    // The read-back finds a line with the right password and address, but it is older than the
    // run, so the row must not claim it.
    EXPECT_EQ(submit({{"198.18.0.1/1080/pre/pwpre/10天", "node1"}}, 1).results,
              std::vector<std::string>{"已有相同用户名"});
    // Both answers are lost. The first row reads back the line it created; the second finds the
    // same line and has to see that an earlier row already accounts for it.
    const SubmitReport twice =
        submit({{"198.18.0.1/1080/twice/pw/10天", "node1"}, {"198.18.0.1/1080/twice/pw/10天", "node1"}}, 2);
    EXPECT_EQ(twice.results, (std::vector<std::string>{"添加成功", "已有相同用户名"}));
    EXPECT_EQ(twice.created, 1);
    commands::SetRecheckPause(std::chrono::milliseconds(1000));
}

TEST_F(SubmissionTest, PickupModeRegistersTheCodeAndPickupEnablesTheLines) {
    SubmitSettings settings;
    settings.mode = SubmitMode::PickupCode;
    settings.lineType = protocol::LineType::Http;
    settings.project = "原神";
    settings.pickupCode = "CODE123";
    ASSERT_EQ(CheckPickupCodeFree(m_client->link, "CODE123"), CodeCheck::Free);
    const SubmitReport report =
        Submit({{"198.18.0.1/9191/p1/pw/7天", "node1"}, {"198.18.0.2/9191/p2/pw/7天", "node1"}}, settings);
    // Lines made in pickup mode start out disabled, and the verification text says so instead of
    // reporting a trial of the line.
    EXPECT_EQ(report.verifyTexts, (std::vector<std::string>{"未提货无法使用线路", "未提货无法使用线路"}));
    EXPECT_EQ(
        report.fileText,
        "线路协议：http提货码为：CODE123，提货码绑定项目：原神\r\n以下为生成参数，无需发给用户，用户提货时会自动显示"
        "\r\n\r\n-------------------------------------\r\n格式为 IP|端口|账号|密码|有效天数\r\n"
        "<提交成功>  198.18.0.1|9191|p1|pw|7天\r\n<提交成功>  198.18.0.2|9191|p2|pw|7天\r\n");
    // Each created line is kept with its server entry in front, "entry|ip:port:user:password".
    // This text goes into the registration and ties the code to its lines.
    EXPECT_EQ(report.pickupContent,
              "127.0.0.1:18080&node1|198.18.0.1:9191:p1:pw\r\n127.0.0.1:18080&node1|198.18.0.2:9191:p2:pw\r\n");
    std::vector<std::string> log;
    const PickupRegistration registration{
        "CODE123", 30, 7, report.pickupContent, "原神", report.created, protocol::LineType::Http};
    auto logTo = [&log](const std::string& text) { log.push_back(text); };
    ASSERT_EQ(RegisterPickupCode(m_client->link, registration, logTo), CodeRegistration::Registered);
    EXPECT_EQ(CheckPickupCodeFree(m_client->link, "CODE123"), CodeCheck::Exists);
    // The answer to this second attempt did arrive, so the refusal stands, even though the code on
    // the server is the one registered just before.
    EXPECT_EQ(RegisterPickupCode(m_client->link, registration, logTo), CodeRegistration::Refused);  // -2: once
    EXPECT_EQ(log, std::vector<std::string>{"提货码已存在！！"});

    {
        // The enclosing braces release the store before PickUp, which works on the same store.
        auto lock = m_server->GetStore().Lock();
        for (const auto& line : m_server->GetStore().LinesOfCode("CODE123")) EXPECT_FALSE(line.enabled);
    }
    // Picking up is what enables the lines: the same two that were disabled a moment ago come back
    // enabled.
    const auto outcome = m_server->PickUp("CODE123", "buyer");
    EXPECT_EQ(outcome.result, central::PickupOutcome::Result::PickedUp);
    EXPECT_EQ(outcome.lines.size(), 2u);
    for (const auto& line : outcome.lines) EXPECT_TRUE(line.enabled);
}

TEST_F(SubmissionTest, LostAnswersAreReadBackBeforeTheyAreReported) {
    // A client that gives up on an answer after half a second; the server handles each request, then may drop
    // its answer.
    auto client = std::make_unique<central::testing::Client>();
    link::LinkSettings quick;
    quick.address = "127.0.0.1";
    quick.port = m_server->Port();
    // The short timeout makes a dropped answer cost half a second instead of the usual wait.
    quick.defaultTimeoutMs = 500;
    ASSERT_TRUE(client->link.SetUp(quick, [](link::NoticeKind) {}));
    ASSERT_EQ(Login(*client, "admin"), 1);
    const auto servers = commands::FetchServerRecords(client->link, true);
    ASSERT_TRUE(servers.Ok());
    auto submit = [&](const std::string& user, int droppedAnswers, std::vector<std::string>* log) {
        SubmitEvents events;
        events.log = [log](const std::string& text) { log->push_back(text); };
        // This counts answers of any kind. One loses the answer to the new line and lets the
        // read-back through; two lose the read-back as well.
        m_server->GetFaults().DropNextAnswers(droppedAnswers);
        return SubmitRows(client->link, {{"198.18.0.1/1080/" + user + "/pw/30天", "node1"}}, servers.value.records,
                          servers.value.clock, {}, events);
    };

    // The line was stored and only its answer lost: it is found, not created again as "已有相同用户名".
    std::vector<std::string> log;
    SubmitReport report = submit("lost1", 1, &log);
    EXPECT_EQ(report.results, std::vector<std::string>{"添加成功"});
    EXPECT_EQ(report.created, 1);
    EXPECT_EQ(report.failed, 0);
    // The read-back is lost too: nobody knows, and the row says so.
    log.clear();
    report = submit("lost2", 2, &log);
    EXPECT_EQ(report.results, std::vector<std::string>{std::string(kUnknownOutcomeText)});
    EXPECT_EQ(report.unknown, 1);
    // An unknown row is counted neither as created nor as failed, so that neither number claims
    // more than is known.
    EXPECT_EQ(report.created + report.failed, 0);
    ASSERT_EQ(log.size(), 1u);
    // The rest of the entry depends on the wait, so only its beginning is compared.
    EXPECT_EQ(log[0].rfind("生成用户结果未知：服务器（node1）线路信息（lost2） (timed out after", 0), 0u) << log[0];
    EXPECT_NE(report.fileText.find("<?结果未知?>  198.18.0.1|1080|lost2|pw|"), std::string::npos);
    // The fourth number adds the part about unknown rows; without it the message ends after the
    // failed ones.
    EXPECT_EQ(LineModeClosingMessage("abc", 1, 0, 1),
              "提交完毕，结果请在左边查看，成功的线路已保存至桌面-abc.txt\r\n\r\n成功：1  失败:0  结果未知:1");
    {
        auto lock = m_server->GetStore().Lock();
        // The server did store "lost2": unknown describes what the client could learn, not what
        // happened.
        EXPECT_EQ(m_server->GetStore().CountLines(), 2);  // each stored once
    }

    // A pickup code registered with its answer lost is looked up, not reported as taken by someone else.
    const PickupRegistration registration{
        "LOSTCODE", 30, 7, "127.0.0.1:18080&node1|198.18.0.1:1080:lost1:pw\r\n", "原神", 1, protocol::LineType::Socks5};
    m_server->GetFaults().DropNextAnswers(1);
    EXPECT_EQ(RegisterPickupCode(client->link, registration), CodeRegistration::Registered);
    // With the answer and the lookup both lost, the result must be neither Registered nor Refused,
    // since either could be wrong.
    m_server->GetFaults().DropNextAnswers(2);
    EXPECT_EQ(RegisterPickupCode(client->link, {"LOSTCODE2", 30, 7, "", "原神", 0, protocol::LineType::Socks5}),
              CodeRegistration::Unknown);
}

TEST_F(SubmissionTest, AStoppedRunKeepsItsRowsFileAndCode) {
    // Stopped once the second row is done: the third is never sent; the file and the code hold the two submitted.
    const std::vector<PreviewRow> rows = {{"198.18.0.1/1080/s1/pw/7天", "node1"},
                                          {"198.18.0.2/1080/s2/a/b/7天", "node1"},  // refused: done all the same
                                          {"198.18.1.1/1080/s3/pw/7天", "node1"}};
    SubmissionRequest request;
    request.rows = rows;
    request.settings.mode = SubmitMode::PickupCode;
    request.settings.project = "原神";
    request.settings.pickupCode = "STOPCODE";
    request.codeDays = 30;
    request.lineDays = 7;
    request.resultFile = m_dir / "stopped.txt";
    // One place per row, filled by index, so a row that is never sent keeps its empty text, just
    // as in the report.
    std::vector<std::string> shown(rows.size());
    std::vector<std::pair<size_t, int>> progress;
    SubmitEvents events;
    events.result = [&](size_t row, const std::string& text) { shown[row] = text; };
    events.progress = [&](size_t done, int created, size_t) { progress.emplace_back(done, created); };
    // True once two rows have reported progress, so the question asked before the third row ends
    // the run.
    events.stopRequested = [&] { return progress.size() == 2; };
    const auto servers = commands::FetchServerRecords(m_client->link, true);
    ASSERT_TRUE(servers.Ok());
    // One request at a time, so that the stop falls between two rows (with more in flight, those already sent
    // finish first).
    struct OneAtATime : link::RequestSender {
        // Passes on the plain calls only; whatever else the link can do stays hidden from the run,
        // which then sends row after row. Member and parameter share the name of the namespace,
        // but before "::" only namespaces and types are looked up, so link::Reply below still
        // means the namespace.
        explicit OneAtATime(link::RequestSender& link) : link(link) {}
        link::Reply SendRequest(const link::ItemList& items, int timeoutMs) override {
            return link.SendRequest(items, timeoutMs);
        }
        void ClearLoginToken() override { link.ClearLoginToken(); }
        void SetLogin(const link::StoredLogin& login, const link::Bytes& token) override {
            link.SetLogin(login, token);
        }
        link::StoredLogin GetStoredLogin() const override { return link.GetStoredLogin(); }
        link::RequestSender& link;
    } oneAtATime(m_client->link);
    const SubmissionOutcome outcome = RunSubmission(oneAtATime, request, servers.value, events);

    const SubmitReport& report = outcome.report;
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.submitted, 2u);
    // The results keep one place per requested row, and the one that was not sent is empty. The
    // count of submitted rows includes the refused one.
    EXPECT_EQ(report.results, (std::vector<std::string>{"添加成功", "线路信息错误-2", ""}));
    EXPECT_EQ(shown, report.results);
    // Pairs of rows done and lines created: the refused second row raises the first number only.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, int>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(LineCount(), 1);
    EXPECT_TRUE(outcome.fileError.empty());
    // The report holds UTF-8 and the file GBK, hence the conversion before they are compared.
    EXPECT_EQ(support::GbkToUtf8(ReadBytes(m_dir / "stopped.txt")), report.fileText);
    EXPECT_NE(report.fileText.find("<提交成功>  198.18.0.1|1080|s1|pw|7天\r\n"), std::string::npos);
    EXPECT_EQ(report.fileText.find("s3"), std::string::npos);
    ASSERT_EQ(outcome.registration, CodeRegistration::Registered);
    const auto code = commands::QueryPickupCode(m_client->link, "STOPCODE");
    ASSERT_TRUE(code.Ok());
    // The code binds the one line that was created; the refused row is in the file but not here.
    EXPECT_EQ(code.value.boundLines, "127.0.0.1:18080&node1|198.18.0.1:1080:s1:pw\r\n");
    EXPECT_EQ(StoppedNote(report.submitted, rows.size()), "\r\n已停止：共 3 条，已提交 2 条，其余未提交");

    // A file that cannot be written is reported and logged; the rows are submitted all the same.
    std::filesystem::create_directories(m_dir);
    // A plain file where the path needs a folder makes the write fail for any user, root included,
    // which withheld permissions would not. The temporary stream closes at the end of the
    // statement.
    std::ofstream(m_dir / "blocker") << "file";
    request.rows = {{"198.18.1.1/1080/s4/pw/7天", "node1"}};
    // Clears pickup mode and the code, which is already registered.
    request.settings = {};
    request.resultFile = m_dir / "blocker" / "x.txt";
    std::vector<std::string> log;
    // The old stop callback has to go: progress still holds two entries, so it would answer true
    // before the first row and end this run at once.
    events = {};
    events.log = [&](const std::string& text) { log.push_back(text); };
    const SubmissionOutcome unwritten = RunSubmission(m_client->link, request, servers.value, events);
    EXPECT_EQ(unwritten.report.results, std::vector<std::string>{"添加成功"});
    EXPECT_FALSE(unwritten.fileError.empty());
    // The entry about the file comes last, after those of the rows, which were submitted before
    // the write failed.
    EXPECT_EQ(log.back(), "结果文件保存失败：" + request.resultFile.string());
}

// What a run shows and writes, in one text: results, verification texts, progress at its end, log, file, code.
struct RunRecord {
    // The number in flight is kept out of the text because it is the one thing meant to differ
    // between the two links.
    std::string text;
    size_t mostInFlight = 0;
};

TEST_F(SubmissionTest, ARunThroughADistantLinkReadsAsADirectOne) {
    // The same rows and settings (but for the user names and the code), once on the direct link and once through
    // a relay adding 20 ms each way, 16 requests in flight: every text, the file and the code read alike.
    const auto servers = commands::FetchServerRecords(m_client->link, true);
    ASSERT_TRUE(servers.Ok());
    const auto run = [&](central::testing::Client& client, const std::string& prefix, SubmitMode mode) {
        // The line with this user name must exist before the run, so that the "dup" row below is
        // refused by the server.
        EXPECT_EQ(AddLine(client, "node1", prefix + "dup"), 1);
        const char* ips[] = {"198.18.0.1", "198.18.0.2", "198.18.1.1"};
        SubmissionRequest request;
        for (int i = 0; i < 24; ++i) {
            // "rep" falls on i = 6, 13 and 20; only the first of these can be created.
            const std::string user = prefix + (i % 7 == 6 ? "rep" : "u" + std::to_string(i));  // "rep": 3 times
            request.rows.push_back({std::string(ips[i % 3]) + "/1080/" + user + "/pw/7天", "node1"});
            if (i == 4) request.rows.push_back({"198.18.0.1/1080/" + prefix + "dup/pw/7天", "node1"});
            if (i == 9) request.rows.push_back({"198.18.0.2/1080/" + prefix + "x/a/b/7天", "node1"});  // refused
            if (i == 15) request.rows.push_back({"198.18.2.1/1080/" + prefix + "g/pw/7天", "gone"});
        }
        request.settings.mode = mode;
        request.settings.charged = false;  // an administrator's lines cost nothing: the rows may go in flight
        request.settings.project = "原神";
        request.settings.pickupCode = prefix + "code";
        request.codeDays = 30;
        request.lineDays = 7;
        request.resultFile = m_dir / (prefix + ".txt");
        std::vector<std::string> results(request.rows.size()), verifies(request.rows.size()), log;
        RunRecord record;
        std::string progress;
        SubmitEvents events;
        events.result = [&](size_t row, const std::string& text) { results[row] = text; };
        events.verify = [&](size_t row, const std::string& text) { verifies[row] = text; };
        events.log = [&](const std::string& text) { log.push_back(text); };
        // Just the last progress is kept: on the way there the number in flight depends on the
        // link, but at the end it has to be 0 on both.
        events.progress = [&](size_t done, int created, size_t inFlight) {
            record.mostInFlight = std::max(record.mostInFlight, inFlight);
            progress = std::to_string(done) + "/" + std::to_string(created) + "/" + std::to_string(inFlight);
        };
        const SubmissionOutcome outcome = RunSubmission(client.link, request, servers.value, events);
        EXPECT_EQ(results, outcome.report.results);
        if (mode == SubmitMode::PickupCode) {
            EXPECT_EQ(outcome.registration, CodeRegistration::Registered);
        }
        std::ostringstream text;
        text << "progress " << progress << "\n";
        for (size_t r = 0; r < results.size(); ++r) text << r << " " << results[r] << " | " << verifies[r] << "\n";
        // The log is taken in the order of its arrival, so the comparison also requires entries in
        // row order when answers overlap.
        for (const std::string& line : log) text << line << "\n";
        text << support::GbkToUtf8(ReadBytes(request.resultFile)) << "\n";
        if (mode == SubmitMode::PickupCode) {
            const auto code = commands::QueryPickupCode(client.link, request.settings.pickupCode);
            EXPECT_TRUE(code.Ok());
            text << code.value.boundLines;
        }
        record.text = text.str();
        // Both runs share one server and need names of their own; replacing the prefix by "P"
        // makes their texts comparable. The search goes on from the replaced place, and since no
        // prefix contains "P" it cannot match the same spot twice.
        for (size_t at = record.text.find(prefix); at != std::string::npos; at = record.text.find(prefix, at))
            record.text.replace(at, prefix.size(), "P");
        return record;
    };
    for (SubmitMode mode : {SubmitMode::Lines, SubmitMode::PickupCode}) {
        // The letter keeps user names, codes and files of the two modes apart, as the lines of the
        // first mode are still stored during the second.
        const std::string tag = mode == SubmitMode::Lines ? "l" : "p";
        // The client is a temporary that lives until the end of the full expression, which is long
        // enough for the whole run.
        const RunRecord direct = run(*LoggedIn("admin"), "near" + tag, mode);
        // Each request takes at least 40 ms for both ways, time enough for others to start before
        // its answer is back.
        netpeers::DelayProxy distance(m_server->Port(), {.oneWay = std::chrono::milliseconds(20)});
        const RunRecord far = run(*LoggedIn("admin", distance.Port()), "far" + tag, mode);
        EXPECT_EQ(far.text, direct.text);
        EXPECT_GT(far.mostInFlight, 1u) << "the progress showed the rows on their way";
        // 27 rows; created: all but the two repeats of "rep", the line there before, the refused row and the
        // server gone.
        EXPECT_NE(direct.text.find("progress 27/22/0\n"), std::string::npos) << direct.text;
    }
}

TEST(LimitFields, WholeNumbersFromMinusOneThatFitAnInteger) {
    // Blanks around the number are accepted, but a plus sign, a fraction or trailing text is not.
    // Numbers that do not fit are refused instead of being cut to the limit, even when they exceed
    // 64 bits as the last one does.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"-1", -1},
        {"0", 0},
        {" 5 ", 5},
        {"2147483647", 2147483647},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"-2", std::nullopt},
        {"+5", std::nullopt},
        {"5k", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& [text, limit] : cases) EXPECT_EQ(ParseLimit(text), limit) << text;
    EXPECT_EQ(LimitRefusal("连接数限制"), "连接数限制必须是-1或更大的整数");
}

TEST(ResultFileName, StaysInsideTheFolder) {
    // A backslash parts folders like "/", ".." turns into "_", and "." and empty parts vanish. The
    // leading slash must go because joining a folder with an absolute path yields the absolute
    // path alone.
    const std::pair<const char*, const char*> cases[] = {
        {"线路生成", "线路生成"}, {"a/b", "a/b"}, {"a\\b", "a/b"}, {"../x", "_/x"}, {"/etc/passwd", "etc/passwd"},
        {"./a//b/", "a/b"},       {"..", "_"},    {"", ""},        {"/", ""},
    };
    for (const auto& [typed, safe] : cases) EXPECT_EQ(SafeResultName(typed), safe) << typed;
    // The explicit length is needed: without it the text would end at the zero byte and the case
    // would test just "a".
    EXPECT_EQ(SafeResultName(std::string("a\0b", 3)), "a_b");
    RandomSource random;
    const std::string name = RandomFileName(random);
    EXPECT_EQ(name.size(), 3u);
    // Three lowercase letters, which SafeResultName has no reason to change.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(ResultFileName, FailedWriteIsReported) {
    const auto blocker = std::filesystem::path(::testing::TempDir()) / ("qmesh_blocker_" + std::to_string(::getpid()));
    // A file stands where the result's folder would have to be, so the write must return false and
    // fill in the error instead of throwing.
    std::ofstream(blocker) << "file";
    std::string error;
    EXPECT_FALSE(WriteResultFile(blocker / "x.txt", "text", &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove(blocker);
}

}  // namespace
