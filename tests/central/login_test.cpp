// Login results, token and permission checks, and the notice to a session that another login displaced.
#include "central_fixture.h"

namespace qmesh::central::testing {
namespace {

class LoginTest : public CentralFixture {};

// Runs the whole table over one connection, so a refused login must leave that connection usable
// for the next case. The accounts with several troubles fix the order of the checks: a wrong
// password gives -3 even when banned, and blacklisted plus banned gives -8.
TEST_F(LoginTest, EveryLoginResult) {
    Account expired = AddAccount("expired", kRoleAgent, 0.0, -1);
    Account banned = AddAccount("banned", kRoleAgent, 0.0);
    banned.banned = true;
    // The flag was set on a local copy, so the server sees the ban only once the account is put
    // back.
    PutAccount(banned);
    Account listed = AddAccount("listed", kRoleAgent, 0.0);
    listed.blacklisted = true;
    listed.banned = true;  // the blacklist is told first
    PutAccount(listed);

    struct Case {
        const char* name;
        const char* password;
        const char* version;
        int result;
    } cases[] = {
        {"admin", kPassword, "2.1.5", 1},    {"agent", kPassword, "2.1.5", 1},
        {"nobody", kPassword, "2.1.5", -2},  {"agent", "wrong", "2.1.5", -3},
        {"expired", kPassword, "2.1.5", -4}, {"agent", kPassword, "2.1.4", -6},
        {"banned", kPassword, "2.1.5", -7},  {"listed", kPassword, "2.1.5", -8},
        {"banned", "wrong", "2.1.5", -3},  // the ban is told only to whoever knows the password
    };
    auto client = Connect();
    for (const auto& c : cases) {
        ItemList answer = LoginItems(*client, c.name, c.password, c.version);
        // Fatal on purpose: the checks below index the answer and would read past the end of a
        // shorter one.
        ASSERT_EQ(answer.size(), 4u) << c.name;
        EXPECT_EQ(link::ItemInt(answer[0]), c.result) << c.name << " " << c.password << " " << c.version;
        if (c.result == 1) {
            EXPECT_GE(answer[2].size(), 16u);
        } else {
            EXPECT_EQ(link::ItemInt(answer[1]), 0);
            EXPECT_TRUE(answer[2].empty());
        }
    }
}

// Both logins share a connection but belong to different accounts. The administrator's permission
// text is the single word "all", while the agent's is a list that must grant AddLine and leave out
// SaveServer.
TEST_F(LoginTest, RoleAndPermissionsOfTheAnswer) {
    auto client = Connect();
    ItemList admin = LoginItems(*client, "admin");
    EXPECT_EQ(link::ItemInt(admin[1]), kRoleAdministrator);
    EXPECT_EQ(link::ItemText(admin[3]), "all");
    ItemList agent = LoginItems(*client, "agent");
    EXPECT_EQ(link::ItemInt(agent[1]), kRoleAgent);
    const std::string permissions = link::ItemText(agent[3]);
    EXPECT_TRUE(protocol::GrantsCommand(permissions, protocol::Info(Command::AddLine).name));
    EXPECT_FALSE(protocol::GrantsCommand(permissions, protocol::Info(Command::SaveServer).name));
    EXPECT_NE(admin[2], agent[2]);
}

TEST_F(LoginTest, TooManyAttemptsAreRefused) {
    auto client = Connect();
    // Each attempt up to the limit still gets the ordinary -3. With a limit of 5, attempts one to
    // five answer -3 and the sixth answers -9, whatever its password.
    for (int i = 0; i < m_options.loginLimit; ++i) EXPECT_EQ(Login(*client, "agent", "wrong"), -3);
    EXPECT_EQ(Login(*client, "agent"), -9);  // even with the right password
    EXPECT_EQ(Login(*client, "admin"), 1);   // other accounts are not affected
}

// Uses Raw so that the test itself chooses the token item: the same balance request succeeds with
// the login's token and fails without one, with a made-up one, or after the session has lapsed.
TEST_F(LoginTest, TokenIsCheckedOnEveryRequest) {
    auto client = LoggedIn("agent");
    const Bytes token = client->link.LoginToken();
    const Bytes name = link::TextItem(protocol::Info(Command::GetBalance).name);
    EXPECT_EQ(link::ItemReal(Raw(*client, {name, Bytes(), token})), 100.0);
    EXPECT_EQ(Raw(*client, {name, Bytes()}), LoginLost());                             // no token
    EXPECT_EQ(Raw(*client, {name, Bytes(), Bytes("0123456789abcdef")}), LoginLost());  // unknown token
    m_server->LapseSessions("agent");
    EXPECT_EQ(Raw(*client, {name, Bytes(), token}), LoginLost());
}

TEST_F(LoginTest, CommandOutsideThePermissionListAnswersNoRight) {
    Account narrow = AddAccount("narrow", kRoleAgent, 5.0);
    narrow.permissions = std::string(protocol::Info(Command::AddLine).name);
    PutAccount(narrow);
    auto seller = LoggedIn("narrow");
    EXPECT_EQ(link::ItemReal(Send(*seller, Command::GetBalance)), 5.0);  // the basic reads need no right
    EXPECT_EQ(AddLine(*seller, "node1", "s1", 1), 1);
    EXPECT_EQ(Raw(*seller,
                  {link::TextItem(protocol::Info(Command::ListPickupCodes).name), Bytes(), seller->link.LoginToken()}),
              NoRight());

    auto client = LoggedIn("agent");
    // The same forbidden command goes out twice: here raw, to see the server's literal answer,
    // then through Send, to see what a caller of the client gets.
    ItemList request{link::TextItem(protocol::Info(Command::DeleteServer).name), link::TextItem("node1"),
                     client->link.LoginToken()};
    EXPECT_EQ(Raw(*client, request), NoRight());
    // The pipeline turns it into an empty answer and a notice; the server is unchanged.
    EXPECT_TRUE(Send(*client, Command::DeleteServer, {link::TextItem("node1")}).empty());
    EXPECT_TRUE(client->WaitForNotice(link::NoticeKind::NoRight));
    // The store is read directly in the server, so its lock is held until the test ends.
    auto lock = m_server->GetStore().Lock();
    EXPECT_TRUE(m_server->GetStore().FindServer("node1"));
}

TEST_F(LoginTest, BanAfterLoginLapsesTheToken) {
    auto client = LoggedIn("agent");
    Account agent = *FindAccount("agent");
    agent.banned = true;
    PutAccount(agent);
    ItemList request{link::TextItem(protocol::Info(Command::GetBalance).name), Bytes(), client->link.LoginToken()};
    EXPECT_EQ(Raw(*client, request), LoginLost());
}

TEST_F(LoginTest, SecondLoginPushesNoticeToTheFirst) {
    auto first = LoggedIn("agent");
    // Saved before the second login, so that the raw request below carries the displaced token
    // whatever the first link holds by then.
    const Bytes oldToken = first->link.LoginToken();
    auto second = LoggedIn("agent");
    EXPECT_TRUE(first->WaitForNotice(link::NoticeKind::LoggedInElsewhere));
    ItemList request{link::TextItem(protocol::Info(Command::GetBalance).name), Bytes(), oldToken};
    EXPECT_EQ(Raw(*first, request), LoginLost());
    EXPECT_EQ(link::ItemReal(Send(*second, Command::GetBalance)), 100.0);
    // A new login on the same connection (the silent re-login) pushes nothing to itself.
    EXPECT_EQ(Login(*second, "agent"), 1);
    std::lock_guard lock(second->mutex);
    EXPECT_TRUE(second->notices.empty());
}

// Covers two ways to lose a login: one answer made to lapse by fault injection, then the sessions
// themselves. Both times the caller must still get 100.0, which takes a login through the handler
// and a repeat of the request.
TEST_F(LoginTest, SilentReloginAfterLapsedLogin) {
    auto client = LoggedIn("agent");
    client->link.SetReloginHandler([&] { return Login(*client, "agent"); });
    m_server->GetFaults().LapseNextAnswers(1);
    EXPECT_EQ(link::ItemReal(Send(*client, Command::GetBalance)), 100.0);
    m_server->LapseSessions();
    EXPECT_EQ(link::ItemReal(Send(*client, Command::GetBalance)), 100.0);
}

}  // namespace
}  // namespace qmesh::central::testing
