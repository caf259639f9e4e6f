// The login window: its controls, the field checks, the messages of failed logins, role 0, Enter in 密码, and the
// token cleared at each attempt.
#include "app/login_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "central/store.h"
#include "commands/account.h"
#include "console_fixture.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;

// Tests prepare accounts on the fixture's server, start the console and work the real window
// through widgets looked up by name. What happened is read back from m_dialogs (message boxes in
// order), m_exitCodes (requested ends of the program) and m_server (open connections).
class LoginWindowTest : public ConsoleFixture {};

TEST_F(LoginWindowTest, ControlsAndTexts) {
    StartConsole();
    app::LoginWindow* window = m_console->GetLoginWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Q-mesh管理端"));
    EXPECT_EQ(window->size(), QSize(246, 133));
    EXPECT_EQ(Find<QLabel>(window, "标签3")->text(), QStringLiteral("登录账户:"));
    EXPECT_EQ(Find<QLabel>(window, "标签4")->text(), QStringLiteral("登录密码:"));
    EXPECT_EQ(Find<QLabel>(window, "标签5")->text(), QStringLiteral("当前管理端版本:2.1.5"));
    EXPECT_EQ(Find<QPushButton>(window, "按钮1")->text(), QStringLiteral("登录管理端"));
    EXPECT_EQ(Find<QLineEdit>(window, "密码")->echoMode(), QLineEdit::Password);
}

// Each click leaves one field empty, so both checks are reached on their own. The whole list of
// calls is compared, in order: an extra box, such as a failed login's, would fail the test too.
TEST_F(LoginWindowTest, EmptyFieldsAreRefusedBeforeAnyRequest) {
    StartConsole();
    ClickLogin("", "x");
    ClickLogin("admin", "");
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{
                                      DialogCall::Message("登录账户不可为空！", "参数错误", DialogIcon::None),
                                      DialogCall::Message("登录密码不可为空！", "参数错误", DialogIcon::None),
                                  }));
}

TEST_F(LoginWindowTest, FailedLoginsShowTheirMessageAndKeepTheWindow) {
    // The -1 is all that sets this account apart from "banned" as created; it makes the login come
    // back as expired although the password is right.
    AddAccount("expired", central::kRoleAgent, 0.0, -1);
    AddAccount("banned", central::kRoleAgent, 0.0);
    ChangeAccount("banned", [](central::Account& a) { a.banned = true; });
    struct Case {
        const char* account;
        const char* password;
        bool serverDown;
        const char* message;
    } cases[] = {
        {"admin", "wrong", false, "用户名或密码错误"},
        {"expired", kPassword, false, "该用户已到期"},
        {"banned", kPassword, false, "用户已被封禁"},
        {"admin", kPassword, true, "连接服务器失败，请检查服务器IP和端口设置，如无问题请检查本机网络是否通畅"},
    };
    StartConsole();
    for (const Case& c : cases) {
        m_dialogs->ClearCalls();
        // Nothing starts the server again inside the loop, so the row with serverDown has to stay
        // last. It uses a correct account and password, which leaves the lost server as the only
        // cause of its message.
        if (c.serverDown) m_server->Stop();
        ClickLogin(c.account, c.password);
        EXPECT_EQ(m_dialogs->Calls(),
                  (std::vector<DialogCall>{DialogCall::Message(c.message, "登录失败", DialogIcon::None)}))
            << c.account;
        EXPECT_NE(m_console->GetLoginWindow(), nullptr);
        EXPECT_EQ(m_console->GetMainWindow(), nullptr);
    }
    // None of these four failures ends the program; the user may try again in the same window.
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(LoginWindowTest, EveryAttemptClearsTheToken) {
    StartConsole();
    // A token from an earlier login on the same link.
    const auto first = commands::Login(m_console->Link(), {"admin", kPassword, "2.1.5", "02:00:00:00:00:01", 1});
    // These two checks make sure a token is there to be cleared. Without them the last line would
    // also pass on a link that never had one.
    ASSERT_EQ(first.Number(), 1);
    ASSERT_FALSE(m_console->Link().LoginToken().empty());
    // The password must be wrong here: a successful login would put a new token on the link and
    // hide whether the old one was dropped.
    ClickLogin("admin", "wrong");
    EXPECT_TRUE(m_console->Link().LoginToken().empty());
}

TEST_F(LoginWindowTest, RoleZeroEndsTheProgram) {
    AddAccount("norole", 0, 0.0);
    StartConsole();
    ClickLogin("norole");
    EXPECT_EQ(
        m_dialogs->Calls(),
        (std::vector<DialogCall>{DialogCall::Message("权限分配错误，请联系管理员", "用户权限错误", DialogIcon::None)}));
    // The login itself is accepted, hence the different box title; the role is refused afterwards.
    // The exit code is 1, while closing the window by hand gives 0.
    EXPECT_EQ(m_exitCodes, std::vector<int>{1});
    // Lets events already queued run first, so a main window opened late would still be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_console->GetMainWindow(), nullptr);
}

TEST_F(LoginWindowTest, EnterInPasswordActsAsTheButton) {
    StartConsole();
    app::LoginWindow* window = m_console->GetLoginWindow();
    Find<QLineEdit>(window, "账户")->setText(QStringLiteral("admin"));
    auto* password = Find<QLineEdit>(window, "密码");
    password->setText(QString::fromUtf8(kPassword));
    QTest::keyClick(password, Qt::Key_Return);
    // The login runs on after the key press returns. The reads below need its finished result, so
    // this is an ASSERT.
    ASSERT_TRUE(WaitUntil([&] { return m_console->MainWindowReady(); }));
    EXPECT_EQ(m_console->Login().GetOperator().account, "admin");
    EXPECT_EQ(m_console->Login().GetGrant().permissions, "all");
}

TEST_F(LoginWindowTest, ClosingTheWindowWithoutALoginStopsTheLinkAndEnds) {
    StartConsole();
    ClickLogin("admin", "wrong");
    // The connection outlives the refused login. Checking for 1 first gives the later wait for 0 a
    // meaning.
    ASSERT_EQ(m_server->ConnectionCount(), 1u);
    m_console->GetLoginWindow()->close();
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_TRUE(WaitUntil([&] { return m_server->ConnectionCount() == 0; }));
}

TEST_F(LoginWindowTest, TheWindowTakesInputAndCanBeClosedWhileALoginWaits) {
    StartConsole();
    app::LoginWindow* window = m_console->GetLoginWindow();
    // The delay of 3000 ms is twice the 1500 ms allowed below for the login to stop waiting, so a
    // pass means that closing cut the request short and not that the answer came in.
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(3000));
    Find<QLineEdit>(window, "账户")->setText(QStringLiteral("admin"));
    Find<QLineEdit>(window, "密码")->setText(QString::fromUtf8(kPassword));
    QTest::mouseClick(Find<QPushButton>(window, "按钮1"), Qt::LeftButton);
    ASSERT_TRUE(m_console->LoginWaiting());
    QTest::keyClicks(Find<QLineEdit>(window, "账户"), "x");
    EXPECT_EQ(Find<QLineEdit>(window, "账户")->text(), QStringLiteral("adminx"));

    window->close();
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    // Closing ends the request on its way: no main window, no message about the login.
    EXPECT_TRUE(WaitUntil([&] { return !m_console->LoginWaiting(); }, 1500));
    EXPECT_EQ(m_console->GetMainWindow(), nullptr);
    EXPECT_TRUE(m_dialogs->Calls().empty());
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
}

TEST_F(LoginWindowTest, SavedAccountPutsTheFocusIntoThePassword) {
    LogIn("admin");
    m_console.reset();  // info.ini now holds the login window's values
    StartConsole();
    app::LoginWindow* window = m_console->GetLoginWindow();
    EXPECT_EQ(Find<QLineEdit>(window, "账户")->text(), QStringLiteral("admin"));
    EXPECT_EQ(Find<QLineEdit>(window, "密码")->text(), QString::fromUtf8(kPassword));
    // QWidget::focusWidget names the child that holds the focus within this window, so the check
    // does not depend on the window being the active one.
    EXPECT_EQ(window->focusWidget(), window->PasswordEdit());
}

}  // namespace
}  // namespace qmesh::gui_tests
