// Line servers, projects and lines: listings, charges, visibility and the result codes.
#include <nlohmann/json.hpp>

#include "central/listing_cache.h"
#include "central_fixture.h"
#include "formats/line_listing.h"
#include "formats/project_list.h"
#include "formats/statement.h"
#include "protocol/answer_codec.h"

namespace qmesh::central::testing {
namespace {

// Drives a test server through client commands and checks the result codes, balances and listing
// texts that come back. Tests log in, change something by command and then read the effect back
// through a listing, a balance or a statement. State carries on from step to step within a test:
// earlier charges, rows and faults switched on decide the later results, so the steps can't be
// reordered freely. The last test leaves the server out and works on a ListingCache directly.
class LinesTest : public CentralFixture {
protected:
    // Returns the parsed listing as this client sees it, narrowed to one node when a name is
    // given. A fault answer fails the test without stopping it and yields an empty vector, so
    // callers assert the size before they index.
    std::vector<formats::LineRecord> Lines(Client& client, const std::string& node = "") {
        // The listing deflated piece by piece reads as the line listing answer.
        const auto answer =
            protocol::DecodeAnswer<Command::GetLines>(Send(client, Command::GetLines, {link::TextItem(node)}));
        EXPECT_TRUE(answer.Ok()) << answer.fault.reason;
        if (!answer.Ok()) return {};
        // The listing travels in GBK, while the tests compare its fields with UTF-8 literals, so
        // it is converted before parsing.
        return formats::ParseLineListing(support::GbkToUtf8(answer.record->listing));
    }

    // Returns the bare result code: 1 for a node that was added, 2 for one that existed and was
    // changed, negative for a refusal. The items are read by position, so their order must stay as
    // it is.
    int32_t SaveServer(Client& client, const std::string& node, const std::string& ips, double price = 1.5,
                       const std::string& port = "1080") {
        return link::ItemInt(Send(client, Command::SaveServer,
                                  {link::TextItem(node), link::TextItem("127.0.0.1:8080"), link::TextItem(ips),
                                   link::RealItem(price), link::TextItem("100"), link::TextItem("-1"),
                                   link::TextItem("-1"), link::TextItem(port), link::TextItem("9191")}));
    }
};

TEST_F(LinesTest, ServerListingWithAndWithoutEntryIps) {
    auto admin = LoggedIn("admin");
    for (bool full : {true, false}) {
        const auto answer =
            protocol::DecodeAnswer<Command::GetServers>(Send(*admin, Command::GetServers, {link::BoolItem(full)}));
        ASSERT_TRUE(answer.Ok()) << answer.fault.reason;
        EXPECT_EQ(answer.record->clock, kNow);
        auto records = formats::ParseServerListing(answer.record->listing);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].nodeName, "node1");
        EXPECT_EQ(records[0].pricePerDay, 2.0);
        const std::vector<std::string> fullIps = {"198.18.0.1", "198.18.0.2", "198.18.1.1"};
        // Without the entry IPs the parsed record still holds one empty string, not an empty
        // vector.
        EXPECT_EQ(records[0].entryIps, full ? fullIps : std::vector<std::string>{""});
    }
}

TEST_F(LinesTest, SaveServerResults) {
    auto admin = LoggedIn("admin");
    EXPECT_EQ(SaveServer(*admin, "node3", "198.18.3.1||198.18.3.2"), 1);  // blank lines dropped
    // The same node name again changes the stored server instead of adding a second one, hence 2.
    EXPECT_EQ(SaveServer(*admin, "node3", "198.18.3.1"), 2);
    EXPECT_EQ(SaveServer(*admin, "a&b", "198.18.3.1"), -3);
    EXPECT_EQ(SaveServer(*admin, "node4", ""), -3);
    EXPECT_EQ(SaveServer(*admin, "node4", "198.18.3.1", 0.0), -3);
    EXPECT_EQ(SaveServer(*admin, "node4", "198.18.3.1", 1.0, "0"), -3);
    m_server->GetFaults().SetLineServersDown(true);
    // The same input with a positive price and port is acceptable, so -2 here comes from the line
    // servers being down.
    EXPECT_EQ(SaveServer(*admin, "node4", "198.18.3.1"), -2);
    // The fault is still on: deleting works while the line servers are down, and the second try
    // gives -2 because the node is gone.
    EXPECT_EQ(link::ItemInt(Send(*admin, Command::DeleteServer, {link::TextItem("node3")})), 1);
    EXPECT_EQ(link::ItemInt(Send(*admin, Command::DeleteServer, {link::TextItem("node3")})), -2);
    // A server goes with its lines.
    m_server->GetFaults().SetLineServersDown(false);
    // This needs the fault switched off first, since adding a line while the servers are down
    // gives -6.
    ASSERT_EQ(AddLine(*admin, "node1", "u1"), 1);
    EXPECT_EQ(link::ItemInt(Send(*admin, Command::DeleteServer, {link::TextItem("node1")})), 1);
    auto lock = m_server->GetStore().Lock();
    EXPECT_EQ(m_server->GetStore().CountLines(), 0);
}

TEST_F(LinesTest, DomainFilterRoundTripAndSync) {
    auto admin = LoggedIn("admin");
    // The blank line and the spaces around the address are there to be removed: four pieces go in,
    // two clean entries come back below.
    EXPECT_EQ(link::ItemInt(Send(*admin, Command::SetDomainFilter,
                                 {link::TextItem("node1"), link::TextItem("a.example\r\n\r\n 10.0.0.1 \r\n")})),
              1);
    ItemList answer = List(Send(*admin, Command::GetDomainFilter, {link::TextItem("node1")}));
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(link::ItemInt(answer[0]), 1);
    auto json = nlohmann::json::parse(link::ItemText(answer[1]));
    EXPECT_EQ(json["data"]["list"], nlohmann::json({"a.example", "10.0.0.1"}));

    ItemList sync = List(Send(*admin, Command::SyncAllServers));
    ASSERT_EQ(sync.size(), 2u);
    // The second item names the servers that could not be synced, so it is empty when all were
    // reached.
    EXPECT_EQ(link::ItemText(sync[1]), "");
    m_server->GetFaults().SetLineServersDown(true);
    sync = List(Send(*admin, Command::SyncAllServers));
    EXPECT_NE(link::ItemText(sync[1]).find("node2"), std::string::npos);
    EXPECT_EQ(link::ItemInt(Send(*admin, Command::SetDomainFilter, {link::TextItem("node1"), link::TextItem("")})), -3);
}

TEST_F(LinesTest, ProjectListRoundTrip) {
    auto admin = LoggedIn("admin");
    // Each line is a project name, a full-width colon and its programs. The blank line between the
    // two is dropped, and the text comes back in GBK.
    EXPECT_TRUE(link::ItemBool(Send(*admin, Command::UploadProjects,
                                    {link::TextItem("原神：YuanShen.exe\r\n\r\n王者荣耀：a.exe,b.exe\r\n")})));
    EXPECT_EQ(support::GbkToUtf8(Send(*admin, Command::GetProjects)),
              "原神：YuanShen.exe\r\n王者荣耀：a.exe,b.exe\r\n");
    // One line without the full-width colon is enough for the upload to be refused.
    EXPECT_FALSE(link::ItemBool(Send(*admin, Command::UploadProjects, {link::TextItem("no colon here\r\n")})));
}

TEST_F(LinesTest, AgentIsChargedAndSeesOnlyItsOwnLines) {
    auto admin = LoggedIn("admin");
    auto agent = LoggedIn("agent");
    EXPECT_EQ(AddLine(*agent, "node1", "u1", 10), 1);  // 2.0 a day
    EXPECT_EQ(AddLine(*admin, "node1", "a1", 10), 1);  // administrators are not charged
    EXPECT_EQ(AddLine(*admin, "node2", "a2", 5, "198.18.2.1"), 1);
    // The agent starts with 100 and pays 10 days at 2.0, which leaves 80.
    EXPECT_EQ(link::ItemReal(Send(*agent, Command::GetBalance)), 80.0);
    EXPECT_EQ(link::ItemReal(Send(*admin, Command::GetBalance)), 0.0);

    auto own = Lines(*agent);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].user, "u1");
    EXPECT_EQ(own[0].server, "127.0.0.1:18080&node1");
    EXPECT_EQ(own[0].enabled, "真");
    // Ten days after the creation time shown below, to the second.
    EXPECT_EQ(own[0].expiresAt, "2025-03-17 09:05:00");
    EXPECT_EQ(own[0].createdAt, "2025-03-07 09:05:00");
    EXPECT_EQ(own[0].address, "198.18.0.1/1080");
    // The administrator sees the agent's line as well as the two of its own.
    EXPECT_EQ(Lines(*admin).size(), 3u);
    EXPECT_EQ(Lines(*admin, "node2").size(), 1u);
    // An unknown node gives an empty listing, not a fault: Lines would fail the test on one.
    EXPECT_EQ(Lines(*admin, "nosuchnode").size(), 0u);

    ItemList statement =
        List(Send(*agent, Command::GetStatement, {link::TextItem("agent"), link::TextItem(kPassword)}));
    ASSERT_EQ(statement.size(), 2u);
    EXPECT_EQ(link::ItemInt(statement[0]), 1);
    auto entries = formats::ParseStatement(link::ItemText(statement[1]));
    // One charge makes one entry: 100 before, -20, 80 after, in step with the balance read above.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].balanceBefore, "100");
    EXPECT_EQ(entries[0].change, "-20");
    EXPECT_EQ(entries[0].balanceAfter, "80");
    EXPECT_EQ(entries[0].time, "2025-03-07 09:05:00");
    // The statement is given only with the account's own password.
    statement = List(Send(*agent, Command::GetStatement, {link::TextItem("agent"), link::TextItem("wrong")}));
    EXPECT_NE(link::ItemInt(statement[0]), 1);
}

TEST_F(LinesTest, AddLineResults) {
    auto agent = LoggedIn("agent");
    EXPECT_EQ(AddLine(*agent, "node1", "u1", 10), 1);
    // The rows run in order against one balance. It stands at 80 after the first line; the second
    // row succeeds and takes 1, so 79 is left when the third asks for 41 days at 2.0.
    struct Case {
        const char* node;
        const char* user;
        int days;
        const char* ip;
        int result;
    } cases[] = {
        {"node1", "u1", 1, "198.18.0.2", -3},   // same user on the same server
        {"node2", "u1", 1, "198.18.2.1", 1},    // the same user on another server is fine
        {"node1", "u2", 41, "198.18.0.2", -4},  // 82 yuan needed, 79 left
        {"node9", "u3", 1, "198.18.0.2", -5},   // no such server
        {"node1", "u4", 1, "203.0.113.9", -5},  // not an entry IP of the server
        {"node1", "a:b", 1, "198.18.0.2", -5},  // would break the bound-lines text
        {"node1", "u5", 0, "198.18.0.2", -5},
    };
    for (const auto& c : cases) EXPECT_EQ(AddLine(*agent, c.node, c.user, c.days, c.ip), c.result) << c.user;
    m_server->GetFaults().SetLineServersDown(true);
    // One day costs 2.0, which 79 would cover, so -6 comes from the fault alone. The balance check
    // after it shows that a failed add costs nothing.
    EXPECT_EQ(AddLine(*agent, "node1", "u6", 1), -6);
    EXPECT_EQ(link::ItemReal(Send(*agent, Command::GetBalance)), 79.0);
}

TEST_F(LinesTest, DeleteChangeAndHoursRespectTheCreator) {
    auto admin = LoggedIn("admin");
    auto agent = LoggedIn("agent");
    auto other = LoggedIn("other");
    ASSERT_EQ(AddLine(*agent, "node1", "u1", 10), 1);
    auto hours = [&](Client& c, const char* user, int h) {
        return link::ItemInt(
            Send(c, Command::AddLineHours, {link::TextItem("node1"), link::TextItem(user), link::IntItem(h)}));
    };
    // Sends protocol, remark and a fifth item that is the mark "*—*". That mark does not end up as
    // the project: the listing checked below shows 原神.
    auto change = [&](Client& c, int protocol, const char* remark) {
        return link::ItemBool(Send(c, Command::ChangeLine,
                                   {link::TextItem("node1"), link::TextItem("u1"), link::IntItem(protocol),
                                    link::TextItem(remark), link::TextItem("*—*")}));
    };
    // Another agent gets -3 for a line that exists but is not its own; a line that does not exist
    // gives -2.
    EXPECT_EQ(hours(*other, "u1", 24), -3);
    EXPECT_EQ(hours(*agent, "nobody", 24), -2);
    EXPECT_EQ(hours(*agent, "u1", 24), 1);  // one more day at 2.0
    // Fifty days at 2.0 come to 100, more than the 78 left, so nothing is added or charged.
    EXPECT_EQ(hours(*agent, "u1", 24 * 50), -4);
    EXPECT_EQ(link::ItemReal(Send(*agent, Command::GetBalance)), 78.0);
    EXPECT_FALSE(change(*other, 2, "x"));
    EXPECT_TRUE(change(*agent, 2, "备注"));
    auto lines = Lines(*agent);
    ASSERT_EQ(lines.size(), 1u);
    // Ten days from 2025-03-07 plus the 24 hours bought above; the refused 50 days leave no trace.
    EXPECT_EQ(lines[0].expiresAt, "2025-03-18 09:05:00");
    EXPECT_EQ(lines[0].protocol, "2");
    // The address follows the protocol: protocol 2 puts the line on port 9191, where a newly added
    // line is listed with 1080.
    EXPECT_EQ(lines[0].address, "198.18.0.1/9191");
    EXPECT_EQ(lines[0].remark, "备注");
    EXPECT_EQ(lines[0].project, "原神");

    auto remove = [&](Client& c) {
        return link::ItemInt(Send(c, Command::DeleteLine, {link::TextItem("node1"), link::TextItem("u1")}));
    };
    EXPECT_EQ(remove(*other), -3);
    // An administrator may delete a line that an agent created. The creator then gets -2, since
    // the line is gone.
    EXPECT_EQ(remove(*admin), 1);
    EXPECT_EQ(remove(*agent), -2);
}

TEST_F(LinesTest, LineWithoutRemarkStaysInTheListing) {
    auto agent = LoggedIn("agent");
    ASSERT_EQ(AddLine(*agent, "node1", "u1"), 1);  // AddLine sends an empty remark
    auto lines = Lines(*agent);
    ASSERT_EQ(lines.size(), 1u);
    // An empty remark is listed as a single space, so the field is never blank in the text.
    EXPECT_EQ(lines[0].remark, " ");
}

TEST_F(LinesTest, ListingsFollowEveryChangeWhoeverMakesIt) {
    // A database file, so that a second connection can change it as the pickup subcommand does.
    m_options.dbPath = std::string(std::getenv("TEST_TMPDIR")) + "/listings.db";
    StartServer();
    auto admin = LoggedIn("admin");
    ASSERT_EQ(AddLine(*admin, "node1", "u1"), 1);
    ASSERT_EQ(Lines(*admin).size(), 1u);  // built, and kept
    ASSERT_EQ(Lines(*admin).size(), 1u);  // the kept answer
    ASSERT_EQ(AddLine(*admin, "node2", "u2", 10, "198.18.2.1"), 1);
    EXPECT_EQ(Lines(*admin).size(), 2u);
    EXPECT_EQ(Lines(*admin, "node2").size(), 1u);
    {
        // This change bypasses the server and its commands, so a kept listing must be found stale
        // from the database itself. The scope closes the second connection before the next
        // listing.
        Store other;
        std::string error;
        ASSERT_TRUE(other.Open(m_options.dbPath, &error)) << error;
        auto line = other.FindLine(other.FindServer("node1")->id, "u1");
        line->remark = "改过";
        ASSERT_TRUE(other.UpdateLine(*line));
    }
    auto lines = Lines(*admin, "node1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].remark, "改过");
    // No line is edited here, yet the listing must be rebuilt: SaveServer sends port 8080 in the
    // manage address, and the server text of each line on the node contains it.
    ASSERT_EQ(SaveServer(*admin, "node1", "198.18.0.1"), 2);  // the server's entry text changes
    EXPECT_EQ(Lines(*admin, "node1").at(0).server, "127.0.0.1:8080&node1");
    // The node takes its line u1 with it, which leaves only u2 on node2.
    ASSERT_EQ(link::ItemInt(Send(*admin, Command::DeleteServer, {link::TextItem("node1")})), 1);
    EXPECT_EQ(Lines(*admin).size(), 1u);
}

TEST(ListingCache, KeepsTheNewestVersionWithinItsLimit) {
    ListingCache cache(10);
    cache.Put("a", 1, "aaaa");
    cache.Put("b", 1, "bbbb");
    // This lookup also marks "a" as used last, which is why "b" is the one dropped when "c" brings
    // the total from 8 to 12 bytes.
    EXPECT_EQ(cache.Find("a", 1), "aaaa");
    EXPECT_EQ(cache.Find("a", 2), std::nullopt);  // built on another version
    cache.Put("c", 1, "cccc");                    // over the limit: "b", used least lately, goes
    EXPECT_EQ(cache.Find("b", 1), std::nullopt);
    EXPECT_EQ(cache.Find("a", 1), "aaaa");
    // Seventeen bytes can't fit a limit of 10, so the answer is not kept at all.
    cache.Put("x", 1, "too large to keep");
    EXPECT_EQ(cache.Find("x", 1), std::nullopt);
    cache.Put("b", 2, "b2");  // a newer version: every older answer goes
    EXPECT_EQ(cache.Find("a", 1), std::nullopt);
    // Only the two bytes of "b2" count: keys are left out, and "c" of version 1 is gone too.
    EXPECT_EQ(cache.KeptBytes(), 2u);
    cache.Put("a", 1, "late");  // built on an older snapshot than what is kept
    EXPECT_EQ(cache.Find("a", 1), std::nullopt);
}

}  // namespace
}  // namespace qmesh::central::testing
