// Every data-changing command settled against qmesh-central while its aimed fault switches lose the answer, hold
// the handling past the client's time-out, or lose the request: the outcome is never a failure for a change that
// was made, and never a success for one that was not.
#include <map>
#include <thread>

#include "central/central_fixture.h"
#include "commands/account.h"
#include "commands/changes.h"
#include "commands/projects.h"
#include "formats/project_list.h"
#include "support/date_time.h"

namespace qmesh::central::testing {
namespace {

namespace cmd = qmesh::commands;
using cmd::Settled;
using namespace std::chrono_literals;

// A worked timeline: a request sent at 0 ms times out at 400, the pause ends at about 1000, and
// handling held for 1300 ms is still not finished. Changing one of the three durations must keep
// 400 + 600 below 1300, or the slow-handling tests no longer exercise a read-back that comes too
// early.
constexpr auto kClientTimeout = 400ms;
constexpr auto kRecheckPause = 600ms;
// Longer than the time-out and the pause after it: the first attempt's read-backs miss the change.
constexpr auto kSlowHandling = 1300ms;

// Everything but the user is fixed, and the password follows from the user: Line("slow") gets
// "pw-slow". Callers may overwrite fields afterwards.
cmd::NewLine Line(const std::string& user) {
    cmd::NewLine line;
    line.nodeName = "node1";
    line.user = user;
    line.password = "pw-" + user;
    line.days = 10;
    line.project = "原神";
    line.address = "198.18.0.1/1080";
    line.upLimit = line.downLimit = line.connectionLimit = "-1";
    return line;
}

class SettleTest : public CentralFixture {
protected:
    // The base fixture has to be set up first, because the port and the key used below come from
    // its server and options. A fatal failure here makes the test framework skip the test body,
    // while TearDown still runs.
    void SetUp() override {
        CentralFixture::SetUp();
        // This pause is set through a free function and not per client, so it outlives the fixture
        // unless TearDown sets it again.
        cmd::SetRecheckPause(kRecheckPause);
        m_client = std::make_unique<Client>();
        link::LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = m_server->Port();
        settings.defaultTimeoutMs = static_cast<int>(kClientTimeout.count());
        settings.key = m_options.key;
        // Notices from the link are ignored; the tests look at outcomes alone.
        ASSERT_TRUE(m_client->link.SetUp(settings, [](link::NoticeKind) {}));
        ASSERT_EQ(Login(*m_client, "admin"), 1);
        // One session per account: the checks go through an account of their own.
        AddAccount("checker", kRoleAdministrator, 0.0);
        // The account must exist before this login, so the order of these two calls is fixed.
        m_check = LoggedIn("checker");
    }
    void TearDown() override {
        cmd::SetRecheckPause(1000ms);
        CentralFixture::TearDown();
    }

public:
    // Public, like the helpers after it, because the lambdas in Changes() are not members and
    // could not reach the protected clients.
    link::RequestSender& Check() { return m_check->link; }
    // Goes through the checking client, so preparation does not depend on the short time-out of
    // the client under test. A failed ASSERT leaves just this helper; the calling test records the
    // failure and carries on.
    void AddLineFor(const std::string& user) { ASSERT_EQ(AddLine(*m_check, "node1", user), 1); }
    void AddServerFor(const std::string& node) { AddServer(node, 1.0, {"198.18.3.1"}); }
    // The text of a voucher is known only from the answer that created it, so it cannot be derived
    // from the tag as user names and codes are. It is kept under the tag for the later steps of
    // the same scenario.
    void VoucherFor(const std::string& tag) {
        const auto created = cmd::CreateVoucher(Check(), 5.0, "");
        ASSERT_TRUE(created.Ok());
        Vouchers()[tag] = created.value;
    }
    // Static because a Change's run and made get a sender and a tag but no fixture. The map lives
    // as long as the process, so tags must stay distinct for an entry not to be overwritten.
    static std::map<std::string, std::string>& Vouchers() {
        static std::map<std::string, std::string> vouchers;
        return vouchers;
    }

protected:
    std::unique_ptr<Client> m_client;  // the client under test: a short time-out
    std::unique_ptr<Client> m_check;   // looks at the data afterwards
};

// A tag without a voucher yields an empty string, since operator[] inserts one.
std::string VoucherOf(const std::string& tag) { return SettleTest::Vouchers()[tag]; }

// One command: what it needs first, how it is settled, and whether its change is there now (empty: nothing tells).
// Names carry the scenario's tag, so every scenario changes data of its own. `readable`: false when the change
// cannot be read back (a lost answer is then unknown).
struct Change {
    const char* name;
    // Also selects the fault: the server's switches are set by this command's name.
    protocol::Command command;
    std::function<void(SettleTest&, const std::string& tag)> prepare;
    std::function<Settled(link::RequestSender&, const std::string& tag)> run;
    std::function<bool(link::RequestSender&, const std::string& tag)> made;
    bool readable = true;
    // Decides what a lost request should end in: with more than one attempt a repeat is expected
    // to get through, with one attempt the change stays undone.
    int attempts = 1;
};

// The predicate gets a null pointer when the line is not there, hence the check before `as` is
// called. Without `as`, being listed is enough. Only Seen::Made gives true.
bool Listed(link::RequestSender& link, const std::string& user,
            const std::function<bool(const formats::LineRecord&)>& as = {}) {
    return cmd::LineReadBacks(link, 0.0).LineIs(
               "node1", user, [&](const formats::LineRecord* l) { return l && (!as || as(*l)); }) == cmd::Seen::Made;
}

bool ServerListed(link::RequestSender& link, const std::string& node) {
    for (const auto& r : cmd::FetchServerRecords(link, true).value.records)
        if (r.nodeName == node) return true;
    return false;
}

// The code depends on the tag alone, so prepare, run and made can each rebuild it: tag "s16" gives
// "SETTLEs16".
cmd::NewPickupCode Code(const std::string& tag) {
    cmd::NewPickupCode code;
    code.code = "SETTLE" + tag;
    code.codeDays = 30;
    code.lineDays = 7;
    code.project = "原神";
    return code;
}

// By convention "old" + tag names data that prepare creates and "new" + tag data that run creates.
// An empty {} leaves a std::function unset, which the test checks before calling it.
std::vector<Change> Changes() {
    return {
        {"add line",
         protocol::Command::AddLine,
         {},
         [](link::RequestSender& link, const std::string& tag) {
             // The server's time is read before the request goes out, so that a line made earlier
             // by someone else can be told from the one this request makes.
             cmd::LineReadBacks readBacks(link, cmd::GetServerTime(link).value);
             return cmd::SettleAddLine(link, Line("new" + tag), readBacks).kind;
         },
         [](link::RequestSender& link, const std::string& tag) { return Listed(link, "new" + tag); },
         true,
         cmd::kAddLineAttempts},
        {"delete line", protocol::Command::DeleteLine,
         [](SettleTest& t, const std::string& tag) { t.AddLineFor("old" + tag); },
         [](link::RequestSender& link, const std::string& tag) {
             // A deletion is judged by the line being gone, so no starting time has to be fetched
             // and 0.0 will do.
             cmd::LineReadBacks readBacks(link, 0.0);
             return cmd::SettleDeleteLine(link, "node1", "old" + tag, readBacks).kind;
         },
         [](link::RequestSender& link, const std::string& tag) { return !Listed(link, "old" + tag); }},
        {"change line", protocol::Command::ChangeLine,
         [](SettleTest& t, const std::string& tag) { t.AddLineFor("old" + tag); },
         [](link::RequestSender& link, const std::string& tag) {
             cmd::LineReadBacks readBacks(link, 0.0);
             return cmd::SettleChangeLine(link, "node1", "old" + tag, std::nullopt, "新备注", std::nullopt, readBacks)
                 .kind;
         },
         [](link::RequestSender& link, const std::string& tag) {
             // Being listed proves nothing here, because prepare already added the line; the new
             // remark is what shows the change.
             return Listed(link, "old" + tag, [](const formats::LineRecord& l) { return l.remark == "新备注"; });
         }},
        {"line hours",
         protocol::Command::AddLineHours,
         [](SettleTest& t, const std::string& tag) { t.AddLineFor("old" + tag); },
         [](link::RequestSender& link, const std::string& tag) {
             // No read-back can confirm added hours, so both a dropped answer and a lost request
             // must settle to Unknown.
             return cmd::SettleAddLineHours(link, "node1", "old" + tag, 24).kind;
         },
         {},
         false},
        {"add pickup code",
         protocol::Command::AddPickupCode,
         {},
         [](link::RequestSender& link, const std::string& tag) {
             return cmd::SettleAddPickupCode(link, Code(tag)).kind;
         },
         [](link::RequestSender& link, const std::string& tag) {
             return cmd::QueryPickupCode(link, "SETTLE" + tag).Ok();
         },
         true,
         cmd::kAddPickupCodeAttempts},
        {"delete pickup code", protocol::Command::DeletePickupCode,
         [](SettleTest& t, const std::string& tag) { ASSERT_TRUE(cmd::AddPickupCode(t.Check(), Code(tag)).Ok()); },
         [](link::RequestSender& link, const std::string& tag) {
             return cmd::SettleDeletePickupCode(link, "SETTLE" + tag).kind;
         },
         [](link::RequestSender& link, const std::string& tag) {
             // Asks for the definite "no such code" answer. Testing for a query that is merely not
             // Ok would also count a failed query as a deletion.
             return cmd::QueryPickupCode(link, "SETTLE" + tag).Is(protocol::QueryPickupCodeCode::NoSuchCode);
         },
         true, cmd::kDeletePickupCodeAttempts},
        {"save server",
         protocol::Command::SaveServer,
         {},
         [](link::RequestSender& link, const std::string& tag) {
             // The node name carries the tag, so a server saved by an earlier scenario cannot be
             // mistaken for this one.
             const cmd::ServerConfig server{"new" + tag, "127.0.0.1:18081", "198.18.9.1", 3.0, "-1", "-1", "-1", "1080",
                                            "9191"};
             return cmd::SettleSaveServer(link, server).kind;
         },
         [](link::RequestSender& link, const std::string& tag) { return ServerListed(link, "new" + tag); }},
        {"delete server", protocol::Command::DeleteServer,
         [](SettleTest& t, const std::string& tag) { t.AddServerFor("old" + tag); },
         [](link::RequestSender& link, const std::string& tag) {
             return cmd::SettleDeleteServer(link, "old" + tag).kind;
         },
         [](link::RequestSender& link, const std::string& tag) { return !ServerListed(link, "old" + tag); }},
        {"domain filter",
         protocol::Command::SetDomainFilter,
         {},
         [](link::RequestSender& link, const std::string& tag) {
             // "a.com" is the same in each scenario, so the check looks for the tag's domain,
             // which no earlier scenario has sent.
             return cmd::SettleSetDomainFilter(link, "node1", "a.com\r\n" + tag + ".com\r\n").kind;
         },
         [](link::RequestSender& link, const std::string& tag) {
             return cmd::GetDomainFilter(link, "node1").value.find(tag + ".com") != std::string::npos;
         }},
        {"project list",
         protocol::Command::UploadProjects,
         {},
         [](link::RequestSender& link, const std::string& tag) {
             // The tag is part of the project's name for the same reason: text left by an earlier
             // upload must not pass for this one.
             return cmd::SettleUploadProjects(link, "项目" + tag + "：a.exe\r\n").kind;
         },
         [](link::RequestSender& link, const std::string& tag) {
             return cmd::GetProjects(link).value.find("项目" + tag) != std::string::npos;
         }},
        {"voucher",
         protocol::Command::CreateVoucher,
         {},
         [](link::RequestSender& link, const std::string&) { return cmd::SettleCreateVoucher(link, 5.0, "").kind; },
         {},
         false},
        {"ban voucher", protocol::Command::BanVoucher, [](SettleTest& t, const std::string& tag) { t.VoucherFor(tag); },
         [](link::RequestSender& link, const std::string& tag) {
             // The voucher is looked up when the lambda runs. While the table is being built,
             // prepare has not yet created it.
             return cmd::SettleBanVoucher(link, VoucherOf(tag)).kind;
         },
         [](link::RequestSender& link, const std::string& tag) {
             return cmd::VoucherBalance(link, VoucherOf(tag)).Is(protocol::VoucherBalanceCode::Banned);
         }},
    };
}

// Runs 12 commands under 3 faults, 36 scenarios against one server, each in the same order:
// prepare, arm one switch, settle, compare with the server's data, reset the switches. Data from
// earlier scenarios stays in place, which is why the tags must differ.
TEST_F(SettleTest, LostAnswersSlowHandlingAndLostRequestsSettleToWhatTheServerDid) {
    enum class Fault { DropAnswer, SlowHandling, LoseRequest };
    const std::pair<Fault, const char*> faults[] = {{Fault::DropAnswer, "answer dropped after handling"},
                                                    {Fault::SlowHandling, "handled after the time-out"},
                                                    {Fault::LoseRequest, "request lost before handling"}};
    int scenario = 0;
    for (const Change& change : Changes()) {
        const std::string name(protocol::Info(change.command).name);
        for (const auto& [fault, what] : faults) {
            SCOPED_TRACE(std::string(change.name) + ", " + what);
            // The counter runs on across both loops, so "add line" gets s1 to s3 and "delete line"
            // s4 to s6.
            const std::string tag = "s" + std::to_string(++scenario);
            // Comes before a switch is armed, so the preparing requests are not hit by the fault.
            if (change.prepare) change.prepare(*this, tag);
            Faults& switches = m_server->GetFaults();
            if (fault == Fault::DropAnswer) switches.DropAnswerOf(name);
            if (fault == Fault::SlowHandling) switches.DelayHandlingOf(name, kSlowHandling);
            if (fault == Fault::LoseRequest) switches.LoseRequestOf(name);
            const Settled kind = change.run(m_client->link, tag);
            // The wait starts after settling and lasts the full hold, because the last attempt may
            // have been sent late. Reading sooner could miss a change that is still being made.
            if (fault == Fault::SlowHandling) std::this_thread::sleep_for(kSlowHandling);  // the server is done now
            // Never a refusal for a change an earlier attempt made, never a failure for a change that was made,
            // never a success for one that was not.
            EXPECT_NE(kind, Settled::Refused);
            // The data is read by the checking client, apart from the one under test. Unknown
            // claims nothing, so neither comparison below applies to it; commands without `made`
            // are judged by the switch alone.
            if (change.made) {
                const bool made = change.made(m_check->link, tag);
                if (kind == Settled::Done) {
                    EXPECT_TRUE(made);
                }
                if (kind == Settled::NotDone) {
                    EXPECT_FALSE(made);
                }
            }
            switch (fault) {
                case Fault::DropAnswer:
                    // The change was made and just its answer is missing, so reading back must
                    // turn the time-out into Done wherever reading back is possible.
                    EXPECT_EQ(kind, change.readable ? Settled::Done : Settled::Unknown);
                    break;
                case Fault::SlowHandling:
                    // Two outcomes are accepted because it depends on timing and on the command
                    // whether a read-back or a repeat comes late enough to see the change.
                    EXPECT_TRUE(kind == Settled::Done || kind == Settled::Unknown);
                    break;
                case Fault::LoseRequest:
                    // Nothing reached the server the first time. A command that repeats must still
                    // get its change made, a single attempt must be seen as not done, and an
                    // unreadable change cannot be told either way.
                    EXPECT_EQ(kind, !change.readable      ? Settled::Unknown
                                    : change.attempts > 1 ? Settled::Done
                                                          : Settled::NotDone);
                    break;
            }
            // Without this, a switch that was not used up would strike the next scenario.
            switches.Reset();
        }
    }
}

TEST_F(SettleTest, ARefusalThatTheSlowFirstAttemptExplainsIsReadBack) {
    // The first attempt is still being made when the second is answered "已有相同用户名": the line is this
    // request's, found by reading once more after the pause.
    const std::string name(protocol::Info(protocol::Command::AddLine).name);
    // Both switches act on the same command: the first attempt is held back and one attempt is
    // refused. In rough times, the second attempt goes out at 1000 ms and is refused, the first
    // one's line appears at 1300, and a read after another 600 ms pause finds it.
    m_server->GetFaults().DelayHandlingOf(name, kSlowHandling);
    m_server->GetFaults().RefuseOnce(name, static_cast<int32_t>(protocol::AddLineCode::UserExists));
    cmd::LineReadBacks readBacks(m_client->link, kNow);
    const auto settled = cmd::SettleAddLine(m_client->link, Line("slow"), readBacks);
    EXPECT_EQ(settled.kind, Settled::Done);
    // Shows that Done came from reading the data and not from an answer.
    EXPECT_TRUE(settled.readBack);

    // A line there before the request is never taken for its: the refusal stands.
    m_now = kNow + 1.0;
    // This line is made at kNow + 1.0, and the read-backs below start from kNow + 2.0, so it is
    // too old to be the request's own.
    ASSERT_EQ(AddLine(*m_check, "node1", "before", 10, "198.18.0.1"), 1);
    cmd::NewLine before = Line("before");
    before.password = "pwbefore";
    // The dropped answer is already a refusal, since the user exists. The client sees just a
    // time-out at first and must not let the older line of the same user pass for its success.
    m_server->GetFaults().DropAnswerOf(name);
    cmd::LineReadBacks later(m_client->link, kNow + 2.0);
    const auto refused = cmd::SettleAddLine(m_client->link, before, later);
    EXPECT_EQ(refused.kind, Settled::Refused);
    EXPECT_TRUE(refused.last.Is(protocol::AddLineCode::UserExists));
}

// One voucher goes through three steps that build on each other: banned with the answer lost,
// still banned after a lost unban, and unbanned with the answer lost. Reordering them changes what
// each expectation means.
TEST_F(SettleTest, BansAreReadBackThroughTheVouchersState) {
    const auto created = cmd::CreateVoucher(m_check->link, 5.0, "");
    ASSERT_TRUE(created.Ok());
    const std::string voucher = created.value;
    const std::string ban(protocol::Info(protocol::Command::BanVoucher).name);
    const std::string unban(protocol::Info(protocol::Command::UnbanVoucher).name);
    m_server->GetFaults().DropAnswerOf(ban);
    auto banned = cmd::SettleBanVoucher(m_client->link, voucher);
    EXPECT_EQ(banned.kind, Settled::Done);
    EXPECT_TRUE(banned.readBack);
    m_server->GetFaults().LoseRequestOf(unban);
    // The unban never reached the server, so reading back finds the voucher still banned and the
    // outcome is NotDone; the checking client confirms that state next.
    EXPECT_EQ(cmd::SettleUnbanVoucher(m_client->link, voucher).kind, Settled::NotDone);
    EXPECT_TRUE(cmd::VoucherBalance(m_check->link, voucher).Is(protocol::VoucherBalanceCode::Banned));
    // No Reset comes in between, so this relies on the previous unban having used up the
    // lost-request switch.
    m_server->GetFaults().DropAnswerOf(unban);
    EXPECT_EQ(cmd::SettleUnbanVoucher(m_client->link, voucher).kind, Settled::Done);
    EXPECT_TRUE(cmd::VoucherBalance(m_check->link, voucher).Is(protocol::VoucherBalanceCode::Balance));
}

}  // namespace
}  // namespace qmesh::central::testing
