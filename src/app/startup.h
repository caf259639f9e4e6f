#pragma once
// The console from process start to the end: single instance, administrator test, the server link, the login
// window, the main window with its creation steps, the title line, the notification routine, and the end.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/login_values.h"
#include "commands/account.h"
#include "link/server_link.h"
#include "shell/page_jobs.h"
#include "support/settings.h"
#include "verify/verify_line.h"

namespace qmesh::platform {
class SingleInstance;
}

namespace qmesh::app {

class LoginWindow;
class MainWindow;
class TitleLine;
class NotificationRoutine;

/// The ways the console leaves the process, and what it reads from the machine; tests replace them.
struct ConsoleSeams {
    /// Ends the program with an exit code (default: QCoreApplication::exit).
    std::function<void(int)> endProgram;
    /// Restarts the program after 2 seconds and ends this one (default: platform::RestartProgram(2, true)).
    std::function<void()> restartProgram;
    /// The administrator test (default: platform::RunsWithAdministratorRights).
    std::function<bool()> hasAdministratorRights;
    /// The machine code (default: platform::MachineCode).
    std::function<std::string()> machineCode;
};

struct StartOptions {
    support::Settings settings;
    std::string server;         // --server HOST:PORT; empty: the settings' host and port
    QString instanceName;       // empty: SingleInstance::DefaultName()
    QString instanceDirectory;  // empty: SingleInstance::DefaultDirectory()
};

class Console : public QObject {
    Q_OBJECT
public:
    explicit Console(ConsoleSeams seams = {}, QObject* parent = nullptr);
    ~Console() override;

    /// StartUp: refuses a second copy (warning, the first copy's window comes forward), asks when the process lacks
    /// administrator rights, then opens the login window, which sets up the link and connects. False when the
    /// program must end now; `error` is set when the settings are malformed.
    [[nodiscard]] bool StartUp(const StartOptions& options, std::string* error);

    /// LoginClicked: checks the two fields, then logs in off the GUI thread (the login window takes input and can
    /// be closed meanwhile; further clicks wait for the answer) and opens the main window on success.
    void LoginClicked();
    /// True while a login waits for its answer.
    bool LoginWaiting() const { return m_loginJobs && m_loginJobs->Busy(); }
    /// RefreshTitle: the title line with a fresh balance, from any thread; never waits.
    void RefreshTitle();

    /// The login window until the main window replaces it; null afterwards.
    LoginWindow* GetLoginWindow() const;
    /// The main window once a login succeeded.
    MainWindow* GetMainWindow() const;
    /// True once the main window's creation steps have all run and their answers are in (title, server lists,
    /// projects).
    bool MainWindowReady() const { return m_mainWindowReady; }
    link::ServerLink& Link();
    LoginValues& Login();

private:
    struct Core;

    void OpenLoginWindow(const link::LinkSettings& settings);
    void OnLoginAnswer(const commands::LoginOutcome& answer, const std::string& account, const std::string& password);
    void OpenMainWindow();
    /// One of the main window's first loads is in; the window is ready after the last.
    void StartStepDone();
    void OnMainWindowCloseConfirmed();
    void OnMainWindowDestroyed();
    void OnLoginWindowClosed();
    void DestroyLoginWindow();
    void RaiseWindow();
    void SetCaption(const std::string& caption);
    void InstallNotifications();

    ConsoleSeams m_seams;
    std::shared_ptr<Core> m_core;  // shared with notice threads that may outlive a call
    std::unique_ptr<platform::SingleInstance> m_instance;
    QPointer<LoginWindow> m_loginWindow;
    QPointer<MainWindow> m_mainWindow;
    bool m_mainWindowShutDown = false;
    bool m_mainWindowReady = false;
    int m_startStepsLeft = 0;     // first loads of the main window whose answers are not in yet
    bool m_captionShown = false;  // the title line has been set once
    std::string m_defaultLinePassword;
    verify::VerifySettings m_verifySettings;
    std::string m_copyTemplate;  // lines.copy_template
    std::string m_clockUrl;
    std::unique_ptr<shell::PageJobs> m_loginJobs;  // the login's request; ends before the link goes
};

}  // namespace qmesh::app
