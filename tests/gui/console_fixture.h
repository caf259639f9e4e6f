#pragma once
// UI tests of the console: an in-process qmesh-central on an ephemeral loopback port, the console with scripted
// dialogs and seams for the end and the restart of the program, a private run directory, and lookups of the real
// widgets by objectName.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "central/central_server.h"
#include "central/store.h"
#include "gui_support/scripted_dialogs.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "support/settings.h"

namespace qmesh::gui_tests {

inline constexpr const char* kPassword = "s3cret-Pw";

/// Processes events until `done` holds or `timeoutMs` passed; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

/// The child of `root` named `name`; fails the test when there is none of that type.
template <class T>
T* Find(QWidget* root, const char* name) {
    T* widget = root ? root->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    EXPECT_NE(widget, nullptr) << "no control " << name;
    return widget;
}

/// The texts of a combo box's items.
std::vector<std::string> ComboTexts(QWidget* root, const char* name);

class ConsoleFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    /// Lets a test suite change the reference server's options before it starts.
    virtual void AdjustCentralOptions(central::CentralOptions& options) { (void)options; }

    /// An account of the reference server with the fixture's password.
    void AddAccount(const std::string& name, int role, double balance, int validDays = 30,
                    const std::string& permissions = "");
    void ChangeAccount(const std::string& name, const std::function<void(central::Account&)>& change);
    void AddServer(const std::string& node, const std::string& manageAddress, std::vector<std::string> ips);
    void SetProjects(const std::string& listText);
    std::string ServerProjects();

    /// Creates the console and runs its start-up against the reference server.
    app::Console& StartConsole();
    /// Types account and password into the login window, clicks 按钮1 and waits until the login's answer is in.
    void ClickLogin(const std::string& account, const std::string& password = kPassword);
    /// StartConsole + ClickLogin; the main window (failing the test when none opened).
    app::MainWindow* LogIn(const std::string& account);

    support::Settings m_settings;  // the console's settings (before StartConsole)
    QTemporaryDir m_home;  // QMESH_HOME: info.ini and the activity log
    std::unique_ptr<central::CentralServer> m_server;
    gui_support::ScopedScriptedDialogs m_dialogs;
    std::unique_ptr<app::Console> m_console;
    std::vector<int> m_exitCodes;  // endProgram calls
    std::atomic<int> m_restarts{0};
    /// Settings given to the console at start-up: section, key, value.
    std::vector<std::array<std::string, 3>> m_extraSettings;
};

}  // namespace qmesh::gui_tests
