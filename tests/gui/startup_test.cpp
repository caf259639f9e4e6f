// The start-up and the server's notices: a second copy, and what each pushed notice does to the windows.
#include <QFile>
#include <QLineEdit>

#include "central/store.h"
#include "console_fixture.h"
#include "servers/server_directory.h"
#include "shell/form_state.h"
#include "app/login_window.h"
#include "support/text.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;

// Starts console instances inside the test process and checks how they react to a second start, a
// malformed option and notices pushed by the server. A refused start shows up as a false
// StartUp(), explained either by a dialog or by the error text. The notice tests log in, push one
// notice and then watch the recorded dialogs, the restart counter, the saved form state and the
// login token. Notices are handled asynchronously, so the tests wait for an effect before
// comparing it.
class StartupTest : public ConsoleFixture {};

TEST_F(StartupTest, SecondCopyWarnsAndRaisesTheFirst) {
    StartConsole();
    app::LoginWindow* first = m_console->GetLoginWindow();
    ASSERT_NE(first, nullptr);
    // Minimized first, so that being raised becomes a visible change of state.
    first->showMinimized();
    ASSERT_TRUE(first->isMinimized());

    app::Console second;
    app::StartOptions options;
    options.instanceName = QStringLiteral("qmesh-gui-test");
    options.instanceDirectory = m_home.path();
    std::string error;
    // The warning comes first: while it is shown (events processed meanwhile), the first copy is not raised.
    bool raisedDuringWarning = true;
    m_dialogs->SetOnCall([&](const DialogCall&) {
        // The condition is never met, so this simply keeps events running for 300 ms, long enough
        // for a premature raise to show.
        WaitUntil([] { return false; }, 300);
        raisedDuringWarning = !first->isMinimized();
    });
    EXPECT_FALSE(second.StartUp(options, &error));
    // The callback refers to local variables, so it is removed once the warning has been recorded.
    m_dialogs->SetOnCall(nullptr);
    EXPECT_FALSE(raisedDuringWarning);
    // The user has already been told by the dialog, so the refusal leaves no error text, unlike
    // the malformed option in the next test.
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(second.GetLoginWindow(), nullptr);
    EXPECT_EQ(
        m_dialogs->Calls(),
        (std::vector<DialogCall>{DialogCall::Message("管理端已经启动了，请勿重复启动！", " ", DialogIcon::Warning)}));
    EXPECT_TRUE(WaitUntil([&] { return !first->isMinimized(); }));
}

TEST_F(StartupTest, MalformedServerOptionIsAnError) {
    app::Console console;
    app::StartOptions options;
    options.server = "no-port";
    options.instanceName = QStringLiteral("qmesh-gui-test");
    options.instanceDirectory = m_home.path();
    std::string error;
    EXPECT_FALSE(console.StartUp(options, &error));
    EXPECT_NE(error.find("--server"), std::string::npos);
}

TEST_F(StartupTest, NoticesOfTheServer) {
    struct Case {
        const char* notice;
        const char* prepare;  // "ban": the account is banned first, so the re-login of a lost login fails
        std::vector<DialogCall> dialogs;
        bool restarts;
    } cases[] = {
        {"异地登陆",
         "",
         {DialogCall::TimedMessage("程序即将自动重启", "您的账号已被挤下线", DialogIcon::Error, 5000)},
         true},
        {"已到期", "", {DialogCall::TimedMessage("程序即将自动重启", "账号已到期", DialogIcon::Error, 5000)}, true},
        {"登陆失效",
         "ban",
         {DialogCall::TimedMessage("程序即将自动重启", "登陆账户异常", DialogIcon::Error, 5000)},
         true},
        {"无权限", "", {DialogCall::Message("无权操作！", "权限不足", DialogIcon::None)}, false},
    };
    for (const Case& c : cases) {
        AddAccount("agent", central::kRoleAgent, 12.5);  // fresh each round
        app::MainWindow* window = LogIn("agent");
        ASSERT_NE(window, nullptr);
        m_dialogs->ClearCalls();
        // The ban comes after LogIn, which has to succeed first; it only affects the login attempt
        // that the notice sets off.
        if (std::string(c.prepare) == "ban") ChangeAccount("agent", [](central::Account& a) { a.banned = true; });
        // A marker text that can be recognised later in the saved form state.
        Find<QLineEdit>(window, "搜索_用户名")->setText(QStringLiteral("before-restart"));

        ASSERT_EQ(m_server->PushNotice(c.notice, "agent"), 1) << c.notice;
        ASSERT_TRUE(m_dialogs->WaitForCalls(c.dialogs.size())) << c.notice;
        if (c.restarts) {
            ASSERT_TRUE(WaitUntil([&] { return m_restarts == 1; })) << c.notice;
        }
        // Compared after the restart was seen, so a surplus dialog raised up to that point fails
        // the case too.
        EXPECT_EQ(m_dialogs->Calls(), c.dialogs) << c.notice;
        if (c.restarts) {
            // The main window's destruction steps ran: its state is saved.
            QFile ini(QString::fromStdString(shell::FormStatePath()));
            ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
            // The state file is GBK while the literals here are UTF-8, so the content is converted
            // before the search.
            EXPECT_NE(support::GbkToUtf8(ini.readAll().toStdString()).find("搜索_用户名=before-restart"),
                      std::string::npos)
                << c.notice;
        }
        // Each round needs a clean start: a counter left at 1 would let the next restart check
        // pass too early or miss its exact value, and an old state file would already contain the
        // marker.
        m_console.reset();
        m_restarts = 0;
        QFile::remove(QString::fromStdString(shell::FormStatePath()));
    }
}

TEST_F(StartupTest, LostLoginIsRestoredSilently) {
    app::MainWindow* window = LogIn("agent");
    ASSERT_NE(window, nullptr);
    m_dialogs->ClearCalls();
    // Kept to recognise the new login. The wait below also rejects an empty token, which differs
    // from the old one without proving a login.
    const link::Bytes oldToken = m_console->Link().LoginToken();
    ASSERT_EQ(m_server->PushNotice("登陆失效", "agent"), 1);
    // The re-login succeeds: a new token, no box, no restart, and requests go on.
    ASSERT_TRUE(WaitUntil([&] {
        const link::Bytes token = m_console->Link().LoginToken();
        return !token.empty() && token != oldToken;
    }));
    window->Directory().Refresh();
    // Three rows are the entry for all servers plus two servers; a failed refresh would leave only
    // the first.
    EXPECT_EQ(ComboTexts(window, "搜索_服务器").size(), 3u);
    EXPECT_TRUE(m_dialogs->Calls().empty());
    EXPECT_EQ(m_restarts, 0);
}

}  // namespace
}  // namespace qmesh::gui_tests
