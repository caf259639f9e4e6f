// The console's pure rules: login messages, the title text, the connection settings.
#include <gtest/gtest.h>

#include "app/connection_setup.h"
#include "app/login_messages.h"
#include "app/title.h"
#include "testpeer/command_results.h"

namespace qmesh::gui_tests {
namespace {

TEST(LoginMessages, EveryResult) {
    struct Case {
        int result;
        const char* text;  // nullptr: no message
        bool ends;
    } cases[] = {
        {1, nullptr, false},
        {-1, "连接服务器失败，请检查服务器IP和端口设置，如无问题请检查本机网络是否通畅", false},
        {-2, "用户名或密码错误", false},
        {-3, "用户名或密码错误", false},
        {-4, "该用户已到期", false},
        {-5, "未知错误，请联系管理员处理", false},
        {-6, "当前管理端版本与服务端版本不匹配，请更换版本", true},
        {-7, "用户已被封禁", false},
        {-8, "您已在黑名单中", false},
        {-9, "登录过于频繁，请稍后再试", false},
        {-10, nullptr, false},
        {7, nullptr, false},
    };
    for (const Case& c : cases) {
        // -1 stands for no answer, which no login result is.
        const auto answer = c.result == -1
                                ? testing::NotAnswered<protocol::LoginResult, commands::LoginGrant>()
                                : testing::AnsweredWith<protocol::LoginResult, commands::LoginGrant>(c.result);
        const std::optional<app::LoginMessage> message = app::LoginFailureMessage(answer);
        ASSERT_EQ(message.has_value(), c.text != nullptr) << c.result;
        if (!message) continue;
        EXPECT_EQ(message->text, c.text);
        EXPECT_EQ(message->title, "登录失败");
        EXPECT_EQ(message->endsProgram, c.ends) << c.result;
    }
}

// The window's title itself is checked by the main window's tests; these are the edges of the balance.
TEST(TitleText, NegativeAndHalfCentBalances) {
    EXPECT_EQ(app::TitleText("a", 2, -1.0),
              "Q-mesh管理端 当前登陆用户:a 当前版本:2.1.5 当前权限:代理 当前账户余额:-1.00");
    EXPECT_EQ(app::TitleText("a", 0, 1234567.125),
              "Q-mesh管理端 当前登陆用户:a 当前版本:2.1.5 当前权限:管理员 当前账户余额:1234567.12");
}

TEST(ConnectionSetup, SettingsServerOptionAndKey) {
    support::Settings settings;
    settings.Set("server", "host", "127.0.0.1");
    settings.Set("server", "port", "9000");
    settings.Set("server", "timeout_ms", "2500");
    settings.Set("link", "key_middle", "0102030405060708");
    app::ConnectionSetup setup;
    std::string error;
    ASSERT_TRUE(app::ReadConnectionSetup(settings, "", &setup, &error)) << error;
    EXPECT_EQ(setup.link.address, "127.0.0.1");
    EXPECT_EQ(setup.link.port, 9000);
    EXPECT_EQ(setup.link.defaultTimeoutMs, 2500);
    EXPECT_EQ(setup.link.key.middle, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

    ASSERT_TRUE(app::ReadConnectionSetup(settings, "localhost:7001", &setup, &error)) << error;
    EXPECT_EQ(setup.host, "localhost");
    EXPECT_EQ(setup.link.address, "127.0.0.1");  // resolved to dotted IPv4
    EXPECT_EQ(setup.link.port, 7001);

    // A host that does not resolve leaves the address empty; requests then fail to connect.
    ASSERT_TRUE(app::ReadConnectionSetup(settings, "no-such-host.invalid:7001", &setup, &error)) << error;
    EXPECT_TRUE(setup.link.address.empty());

    for (const char* bad : {"7001", "host:", "host:0", "host:70000"}) {
        EXPECT_FALSE(app::ReadConnectionSetup(settings, bad, &setup, &error)) << bad;
    }
    settings.Set("link", "key_middle", "01");
    EXPECT_FALSE(app::ReadConnectionSetup(settings, "", &setup, &error));
}

}  // namespace
}  // namespace qmesh::gui_tests
