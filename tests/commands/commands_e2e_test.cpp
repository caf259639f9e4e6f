// Every command module end to end against qmesh-central on a loopback port: what the console's commands send is
// what the server reads, and the answers come back in the shapes and result codes the console expects.
#include <nlohmann/json.hpp>

#include "central/central_fixture.h"
#include "formats/bound_lines.h"
#include "formats/statement.h"
#include "commands/account.h"
#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "commands/projects.h"
#include "commands/request.h"
#include "link/frames.h"
#include "commands/servers.h"
#include "commands/vouchers.h"
#include "protocol/version.h"
#include "formats/line_listing.h"

namespace qmesh::central::testing {
namespace {

namespace cmd = qmesh::commands;

// Adds to the fixture a client that logs in through the command under test and a line order with
// usable defaults. Later commands run on the link of that client, which holds the token the login
// left there.
class CommandsEndToEnd : public CentralFixture {
protected:
    // Connects first, then logs in on that link. The check is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value; a failed login is therefore reported with its
    // name and the test runs on with a client that has no session.
    std::unique_ptr<Client> LoginWithCommand(const std::string& name) {
        auto client = Connect();
        auto answer = cmd::Login(client->link, {name, kPassword, std::string(protocol::kClientVersion), "", 1});
        EXPECT_EQ(answer.Number(), 1) << name;
        return client;
    }

    // The password derives from the user, so "c1" gets "pw-c1", and the address joins the IP and
    // the port with a slash. Tests vary the user, the IP and the days to provoke one refusal at a
    // time, and may set further fields on the returned copy.
    static cmd::NewLine Line(const std::string& user, const std::string& ip, int days = 10) {
        cmd::NewLine line;
        line.nodeName = "node1";
        line.user = user;
        line.password = "pw-" + user;
        line.days = days;
        line.remark = "备注";
        line.project = "原神";
        line.address = ip + "/1080";
        line.upLimit = line.downLimit = line.connectionLimit = "-1";
        return line;
    }
};

TEST_F(CommandsEndToEnd, AccountCommands) {
    auto wrong = Connect();
    // A refused login must leave the link without a token, or later requests would seem to belong
    // to a session.
    EXPECT_EQ(cmd::Login(wrong->link, {"agent", "wrong", "2.1.5", "", 1}).Number(), -3);
    EXPECT_TRUE(wrong->link.LoginToken().empty());

    auto agent = LoginWithCommand("agent");
    EXPECT_FALSE(agent->link.LoginToken().empty());
    EXPECT_DOUBLE_EQ(cmd::GetBalance(agent->link).value, 100.0);
    auto clock = cmd::GetServerTime(agent->link);
    EXPECT_TRUE(clock.Ok());
    EXPECT_DOUBLE_EQ(clock.value, kNow);

    ASSERT_EQ(cmd::AddLine(agent->link, Line("u1", "198.18.0.1", 5)).Number(), 1);  // 2.0 a day x 5 days
    // The five days cost 10, which takes the balance from 100 to 90; the statement must tell the
    // same story.
    EXPECT_DOUBLE_EQ(cmd::GetBalance(agent->link).value, 90.0);
    auto statement = cmd::GetStatement(agent->link, "agent", kPassword);
    ASSERT_EQ(statement.Number(), 1);
    auto entries = formats::ParseStatement(statement.value);
    ASSERT_FALSE(entries.empty());
    // Statement amounts are kept as text, hence the comparison with "90" and not with a number.
    EXPECT_EQ(entries.back().balanceAfter, "90");

    // A lapsed session is restored silently through the installed re-login.
    cmd::InstallSilentRelogin(agent->link);
    // The re-login has to be installed before the session lapses. The next balance request then
    // meets the dead session and must still come back with 90, without the caller seeing a
    // failure.
    m_server->LapseSessions("agent");
    EXPECT_DOUBLE_EQ(cmd::GetBalance(agent->link).value, 90.0);
}

TEST_F(CommandsEndToEnd, ServerAndProjectCommands) {
    auto admin = LoginWithCommand("admin");
    auto plain = cmd::FetchServerRecords(admin->link, false);
    ASSERT_TRUE(plain.Ok());
    ASSERT_EQ(plain.value.records.size(), 2u);
    EXPECT_DOUBLE_EQ(plain.value.clock, kNow);
    auto full = cmd::FetchServerRecords(admin->link, true);
    ASSERT_TRUE(full.Ok());
    // The entry addresses arrive as separate strings in a fixed order; the comparison covers both
    // the split and the order.
    EXPECT_EQ(full.value.records[0].entryIps, (std::vector<std::string>{"198.18.0.1", "198.18.0.2", "198.18.1.1"}));

    cmd::ServerConfig config{"node9", "127.0.0.1:18089", "198.18.9.1|198.18.9.2", 1.5, "-1", "-1", "-1", "1080",
                             "9191"};
    // The node name is the key: the first save answers 1 for a new server, and the second, with
    // only the price changed, answers 2 for an existing one. Both are successes, so a caller that
    // accepts 1 alone would take an update for a failure.
    EXPECT_EQ(cmd::SaveServer(admin->link, config).Number(), 1);
    config.pricePerDay = 2.5;
    EXPECT_EQ(cmd::SaveServer(admin->link, config).Number(), 2);
    // The list goes out as text with line breaks and comes back as a JSON array under data.list.
    // The final line break adds no empty entry.
    EXPECT_EQ(cmd::SetDomainFilter(admin->link, "node9", "example.com\r\n10.0.0.1\r\n").Number(), 1);
    auto filter = cmd::GetDomainFilter(admin->link, "node9");
    ASSERT_EQ(filter.Number(), 1);
    // Both sides are parsed before the comparison, so spacing in the server's JSON does not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(filter.value)["data"]["list"],
              nlohmann::json::parse(R"(["example.com","10.0.0.1"])"));
    EXPECT_EQ(cmd::DeleteServer(admin->link, "node9").Number(), 1);
    // Deleting a second time is not a silent success: the missing node gives -2.
    EXPECT_EQ(cmd::DeleteServer(admin->link, "node9").Number(), -2);
    auto sync = cmd::SyncAllServers(admin->link);
    EXPECT_TRUE(sync.Ok());
    EXPECT_EQ(sync.value, "");  // no errors
    // With the line servers down the sync is still answered, and Ok() stays true. The trouble
    // shows only in the text, which names the node, so a caller has to read the value as well as
    // the status.
    m_server->GetFaults().SetLineServersDown(true);
    sync = cmd::SyncAllServers(admin->link);
    EXPECT_TRUE(sync.Ok());
    EXPECT_NE(sync.value.find("node1"), std::string::npos);

    EXPECT_TRUE(cmd::UploadProjects(admin->link, "原神：YuanShen.exe,launcher.exe\r\n王者荣耀：sgame.exe\r\n").Ok());
    // The project text must survive the round trip unchanged, including its order, full-width
    // colons and line breaks.
    EXPECT_EQ(cmd::GetProjects(admin->link).value, "原神：YuanShen.exe,launcher.exe\r\n王者荣耀：sgame.exe\r\n");
}

TEST_F(CommandsEndToEnd, LineCommandsWithTheirResultCodes) {
    // Two accounts are needed, because the rules on ownership show only when one touches the
    // other's line.
    auto agent = LoginWithCommand("agent");
    auto other = LoginWithCommand("other");
    ASSERT_EQ(cmd::AddLine(agent->link, Line("u1", "198.18.0.1")).Number(), 1);
    // The address differs from that of the first line, so the user name alone causes the refusal.
    // The next order has a fresh user and a free address, and at 2.0 a day its 1000 days would
    // cost 2000, so there only the balance stands in the way.
    EXPECT_EQ(cmd::AddLine(agent->link, Line("u1", "198.18.0.2")).Number(), -3);       // same user on the server
    EXPECT_EQ(cmd::AddLine(agent->link, Line("u2", "198.18.0.2", 1000)).Number(), -4);  // balance too low

    auto listing = cmd::GetLines(agent->link, "");
    ASSERT_TRUE(listing.Ok());
    auto records = formats::ParseLineListing(listing.value);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].user, "u1");
    EXPECT_EQ(records[0].remark, "备注");
    EXPECT_TRUE(formats::ParseLineListing(cmd::GetLines(other->link, "").value).empty());  // not its line

    // Only the type and the project are given. The remark is left out, and the listing read back
    // below proves that it was not blanked.
    EXPECT_TRUE(
        cmd::ChangeLine(agent->link, "node1", "u1", protocol::LineType::Http, std::nullopt, std::string("王者荣耀"))
            .Ok());
    records = formats::ParseLineListing(cmd::GetLines(agent->link, "node1").value);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].project, "王者荣耀");
    EXPECT_EQ(records[0].remark, "备注");  // "*—*" left it unchanged
    EXPECT_EQ(cmd::AddLineHours(agent->link, "node1", "u1", 24).Number(), 1);
    // Codes have a meaning per command: -3 here is a line of another account, while for adding a
    // line it was a user already taken. These two attempts run while the line still exists, so the
    // code speaks of ownership and not of absence.
    EXPECT_EQ(cmd::AddLineHours(other->link, "node1", "u1", 24).Number(), -3);
    EXPECT_EQ(cmd::DeleteLine(other->link, "node1", "u1").Number(), -3);
    EXPECT_EQ(cmd::DeleteLine(agent->link, "node1", "u1").Number(), 1);
    // Once the line is gone, deleting it and changing its hours both answer -2.
    EXPECT_EQ(cmd::DeleteLine(agent->link, "node1", "u1").Number(), -2);
    EXPECT_EQ(cmd::AddLineHours(agent->link, "node1", "u1", 24).Number(), -2);
}

TEST_F(CommandsEndToEnd, PickupCodeAndVoucherCommands) {
    auto agent = LoginWithCommand("agent");
    // An account without codes gives an answer that says so, which is not the same as a failed
    // request.
    EXPECT_TRUE(cmd::ListPickupCodes(agent->link).value.noCodes);
    cmd::NewLine bound = Line("c1", "198.18.0.1");
    // The line is ordered with its pickup code before the code itself exists; the code is then
    // created with a text that points back to this line.
    bound.pickupMode = true;
    bound.pickupCode = "CODE-1";
    ASSERT_EQ(cmd::AddLine(agent->link, bound).Number(), 1);
    // The fields must agree with the line just added: the node, the IP, the port, the user c1 and
    // the password pw-c1 that Line() derived. The same text is compared again after the query.
    std::string text = formats::BuildBoundLinesText({{"127.0.0.1:18080&node1", "198.18.0.1", "1080", "c1", "pw-c1"}});
    cmd::NewPickupCode code{"CODE-1", 30, 7, text, "原神", 1, protocol::LineType::Socks5};
    EXPECT_EQ(cmd::PickupCodeExists(agent->link, "CODE-1").Number(), -2);  // any result but 1 and -1: free
    EXPECT_EQ(cmd::AddPickupCode(agent->link, code).Number(), 1);
    // A repeated code is refused with -2, and the details read below are those of the first
    // request.
    EXPECT_EQ(cmd::AddPickupCode(agent->link, code).Number(), -2);
    EXPECT_EQ(cmd::PickupCodeExists(agent->link, "CODE-1").Number(), 1);

    auto details = cmd::QueryPickupCode(agent->link, "CODE-1");
    ASSERT_EQ(details.Number(), 1);
    EXPECT_EQ(details.value.creator, "agent");
    EXPECT_EQ(details.value.lineDays, 7);
    EXPECT_EQ(details.value.boundLines, text);
    EXPECT_FALSE(details.value.pickedUp);
    // LineType::Socks5 travels as the number 1.
    EXPECT_EQ(details.value.protocol, 1);
    EXPECT_EQ(cmd::QueryPickupCode(agent->link, "NO-SUCH").Number(), -2);
    auto list = cmd::ListPickupCodes(agent->link);
    EXPECT_TRUE(list.Ok());
    EXPECT_FALSE(list.value.noCodes);
    EXPECT_EQ(list.value.codes, std::vector<std::string>{"CODE-1"});
    EXPECT_EQ(cmd::DeletePickupCode(agent->link, "CODE-1").Number(), 1);
    EXPECT_TRUE(cmd::ListPickupCodes(agent->link).value.noCodes);

    auto voucher = cmd::CreateVoucher(agent->link, 30.0, "活动");
    ASSERT_EQ(voucher.Number(), 1);
    // This must be an ASSERT: the calls below all hand the voucher on, and an empty one would make
    // their results meaningless.
    ASSERT_FALSE(voucher.value.empty());
    // The amount is far above the 100 the account started with, so -4 can only concern the
    // balance.
    EXPECT_EQ(cmd::CreateVoucher(agent->link, 1000.0, "太多").Number(), -4);
    EXPECT_DOUBLE_EQ(cmd::VoucherBalance(agent->link, voucher.value).value, 30.0);
    EXPECT_EQ(cmd::VoucherBalance(agent->link, "NO-SUCH").Number(), -2);
    EXPECT_EQ(cmd::BanVoucher(agent->link, voucher.value).Number(), 1);
    // A banned voucher does not report its 30 but the code -4. The ban has to come first, and the
    // unban after it answers 1 because there is a ban to lift.
    EXPECT_EQ(cmd::VoucherBalance(agent->link, voucher.value).Number(), -4);
    EXPECT_EQ(cmd::UnbanVoucher(agent->link, voucher.value).Number(), 1);
    EXPECT_EQ(cmd::BanVoucher(agent->link, "NO-SUCH").Number(), -2);
}

TEST_F(CommandsEndToEnd, UnreachableServerGivesTheFailureValues) {
    auto client = Connect();
    // The server stops before the link closes, so that a new connection attempt finds nobody
    // listening.
    m_server->Stop();
    client->link.Close();
    EXPECT_FALSE(cmd::Login(client->link, {"agent", kPassword, "2.1.5", "", 1}).Answered());
    const auto balance = cmd::GetBalance(client->link);
    EXPECT_FALSE(balance.Answered());
    EXPECT_EQ(balance.status, link::ReplyStatus::NoConnection);
    // Without a connection nothing was sent, and the result must say so: this is what separates a
    // request that may be repeated from one whose outcome is unknown.
    EXPECT_FALSE(balance.MayHaveArrived());
    EXPECT_FALSE(cmd::FetchServerRecords(client->link, false).Ok());
    EXPECT_FALSE(cmd::ListPickupCodes(client->link).Answered());
    EXPECT_FALSE(cmd::CreateVoucher(client->link, 1.0, "x").Answered());
}

// Every command of the catalogue, sent as the catalogue describes it (empty items as arguments), reaches its
// route on qmesh-central and is answered in the catalogue's shape; one argument short, it is refused (a command of
// one argument cannot be sent short: without arguments a request still carries one empty item).
TEST_F(CommandsEndToEnd, EveryCatalogueCommandIsAnsweredInItsShape) {
    auto admin = LoginWithCommand("admin");
    ASSERT_EQ(cmd::AddLine(admin->link, Line("e2e", "198.18.0.1")).Number(), 1);  // a listing of no lines is empty
    // The command with `arguments` empty items (one when there are none, as every request carries).
    auto send = [&](const protocol::CommandInfo& info, int arguments) {
        link::ItemList items{link::TextItem(info.name)};
        // Counts of 0 and 1 both give two items, the name and one empty item; a count of 3 gives
        // four. The items added by the resize are empty.
        items.resize(1 + static_cast<size_t>(std::max(1, arguments)));
        return admin->link.SendRequest(items, info.waitMs);
    };
    for (const protocol::CommandInfo& info : protocol::kCatalogue) {
        if (info.id == protocol::Command::Login) continue;  // its own test above
        const link::Reply reply = send(info, info.arguments);
        // An ASSERT, since without an answer there are no bytes whose shape could be checked.
        ASSERT_TRUE(reply.Answered()) << info.name << ": " << link::DescribeReply(reply);
        const link::Bytes& bytes = reply.bytes;
        switch (info.shape) {
            case protocol::AnswerShape::Integer:
                EXPECT_EQ(bytes.size(), 4u) << info.name;
                break;
            case protocol::AnswerShape::Boolean:
                // The length is left open, because a boolean may come as one byte or as a
                // four-byte number.
                EXPECT_FALSE(bytes.empty()) << info.name;
                break;
            case protocol::AnswerShape::Real:
            case protocol::AnswerShape::DateTime:
                EXPECT_EQ(bytes.size(), 8u) << info.name;
                break;
            case protocol::AnswerShape::List: {
                link::ItemList items;
                // An empty pickup code matches nothing, and that answer is four fixed bytes
                // instead of a list. Without this exception the query would fail the count of
                // items.
                const bool special = info.id == protocol::Command::QueryPickupCode && bytes == std::string("\x01\x02\x01\x01", 4);
                EXPECT_TRUE(special || (link::ParseItems(bytes, items) && static_cast<int>(items.size()) == info.listItems))
                    << info.name;
                break;
            }
            case protocol::AnswerShape::Compressed:
                // A frame; an empty text (no lines for the empty node name of an empty store) is a frame too.
                EXPECT_TRUE(!link::DecompressFrame(bytes).empty() || bytes == link::CompressFrame(""))
                    << info.name;
                break;
            case protocol::AnswerShape::Raw:
                break;  // any text
        }
        // With one argument, the token would stand in for a missing one: only longer requests show the check.
        if (info.arguments > 1) {
            const link::Reply shortReply = send(info, info.arguments - 1);
            // A refusal may show as no answer or as an answer of zero bytes; either one passes.
            EXPECT_TRUE(!shortReply.Answered() || shortReply.bytes.empty()) << info.name << " one argument short";
        }
    }
}

}  // namespace
}  // namespace qmesh::central::testing
