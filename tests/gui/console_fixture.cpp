/*
 * Drives the console's real widgets against a server seeded in the same process. SetUp fills the
 * store and then starts the server; StartConsole points a console at the port it got, and LogIn
 * goes through the login window to the main window. Tests change or read the store through the
 * helpers, which hold its lock, while WaitUntil keeps Qt events running. TearDown destroys the
 * console before stopping the server.
 */
#include "console_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "central/accounts.h"
#include "central/log.h"
#include "gui_support/test_application.h"
#include "app/login_window.h"
#include "support/date_time.h"

namespace qmesh::gui_tests {

namespace {
// Fixed server time, so expiry dates are repeatable: 30 days from 2025-3-7 gives the 2025-4-6
// expected in result files.
const double kNow = support::OleDateFromCivil({2025, 3, 7, 9, 5, 0});
}

// A timeout only returns false, so the caller must assert the result. A condition that already
// holds returns without processing events.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; this pause keeps the loop from
        // spinning.
        QTest::qWait(5);
    }
    return true;
}

std::vector<std::string> ComboTexts(QWidget* root, const char* name) {
    std::vector<std::string> texts;
    if (auto* combo = Find<QComboBox>(root, name)) {
        for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    }
    return texts;
}

void ConsoleFixture::SetUpTestSuite() { gui_support::EnsureApplication(); }

void ConsoleFixture::SetUp() {
    ASSERT_TRUE(m_home.isValid());
    qputenv("QMESH_HOME", m_home.path().toUtf8());
    central::SetLogLevel(central::LogLevel::Off);
    central::CentralOptions options;
    options.clock = [] { return kNow; };
    // Runs after the clock is set, so an override can replace it, and before the server receives
    // the options.
    AdjustCentralOptions(options);
    m_server = std::make_unique<central::CentralServer>(options);
    std::string error;
    ASSERT_TRUE(m_server->Open(&error)) << error;
    AddAccount("admin", central::kRoleAdministrator, 0.0);
    // At 1.5 a day, 30 days cost 45 and exceed this balance; 5 days cost 7.50 and leave 5.00.
    AddAccount("agent", central::kRoleAgent, 12.5);
    AddServer("node1", "10.0.0.1:8080", {"198.18.0.1", "198.18.0.2"});
    AddServer("node2", "10.0.0.2:8080", {"198.18.2.1"});
    SetProjects("原神：YuanShen.exe\r\n王者荣耀：sgame.exe,sgame2.exe\r\n");
    ASSERT_TRUE(m_server->Start("127.0.0.1", 0, &error)) << error;
}

// Also runs when SetUp fails early, hence the null check on the server.
void ConsoleFixture::TearDown() {
    m_console.reset();
    if (m_server) m_server->Stop();
    // No event loop runs between tests, so pending deleteLater calls are carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ConsoleFixture::AddAccount(const std::string& name, int role, double balance, int validDays,
                                const std::string& permissions) {
    central::Account account =
        central::MakeAccount(name, kPassword, role, balance, support::OleDateAddDays(kNow, validDays));
    // An empty argument keeps the permissions MakeAccount set.
    if (!permissions.empty()) account.permissions = permissions;
    auto lock = m_server->GetStore().Lock();
    ASSERT_TRUE(m_server->GetStore().PutAccount(account));
}

// The callback edits a copy while the lock is held; the change reaches the store only through
// PutAccount.
void ConsoleFixture::ChangeAccount(const std::string& name, const std::function<void(central::Account&)>& change) {
    auto lock = m_server->GetStore().Lock();
    std::optional<central::Account> account = m_server->GetStore().FindAccount(name);
    ASSERT_TRUE(account.has_value()) << name;
    change(*account);
    ASSERT_TRUE(m_server->GetStore().PutAccount(*account));
}

void ConsoleFixture::AddServer(const std::string& node, const std::string& manageAddress,
                               std::vector<std::string> ips) {
    // Filled by position: the address precedes the node name, unlike in the parameters. 1080 and
    // 9191 are the Sock5 and http ports.
    formats::ServerRecord record{manageAddress, node, std::move(ips), 1.5, 100, 100, -1, 1080, 9191};
    auto lock = m_server->GetStore().Lock();
    bool added = false;
    ASSERT_TRUE(m_server->GetStore().SaveServer(record, &added));
}

void ConsoleFixture::SetProjects(const std::string& listText) {
    auto lock = m_server->GetStore().Lock();
    ASSERT_TRUE(m_server->GetStore().ReplaceProjects(formats::ParseProjectList(listText)));
}

std::string ConsoleFixture::ServerProjects() {
    auto lock = m_server->GetStore().Lock();
    return formats::BuildProjectList(m_server->GetStore().ListProjects());
}

app::Console& ConsoleFixture::StartConsole() {
    app::ConsoleSeams seams;
    // Recorded instead of carried out, so the test process survives.
    seams.endProgram = [this](int code) { m_exitCodes.push_back(code); };
    seams.restartProgram = [this] { ++m_restarts; };
    seams.hasAdministratorRights = [] { return true; };
    seams.machineCode = [] { return std::string("02:00:00:00:00:01"); };
    m_console = std::make_unique<app::Console>(seams);
    app::StartOptions options;
    options.server = "127.0.0.1:" + std::to_string(m_server->Port());
    options.settings = m_settings;
    options.settings.Set("server", "timeout_ms", "3000");
    // Applied after the defaults above, on a copy that leaves m_settings unchanged.
    for (const auto& [section, key, value] : m_extraSettings) options.settings.Set(section, key, value);
    options.instanceName = QStringLiteral("qmesh-gui-test");
    options.instanceDirectory = m_home.path();
    std::string error;
    // Not fatal: the console is returned even when start-up failed.
    EXPECT_TRUE(m_console->StartUp(options, &error)) << error;
    return *m_console;
}

void ConsoleFixture::ClickLogin(const std::string& account, const std::string& password) {
    app::LoginWindow* window = m_console->GetLoginWindow();
    ASSERT_NE(window, nullptr);
    Find<QLineEdit>(window, "账户")->setText(QString::fromStdString(account));
    Find<QLineEdit>(window, "密码")->setText(QString::fromStdString(password));
    QTest::mouseClick(Find<QPushButton>(window, "按钮1"), Qt::LeftButton);
    // A refused login ends this wait too.
    ASSERT_TRUE(WaitUntil([&] { return !m_console->LoginWaiting(); }));
}

app::MainWindow* ConsoleFixture::LogIn(const std::string& account) {
    StartConsole();
    ClickLogin(account);
    // The result is dropped because readiness is checked again below; callers must handle a null
    // window.
    WaitUntil([&] { return m_console->MainWindowReady(); });
    app::MainWindow* window = m_console->MainWindowReady() ? m_console->GetMainWindow() : nullptr;
    EXPECT_NE(window, nullptr) << "no main window after logging in as " << account;
    return window;
}

}  // namespace qmesh::gui_tests
