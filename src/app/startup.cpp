/*
 * Takes the console from its start checks through the login to the main window and its shutdown.
 * StartUp opens the login window, LoginClicked sends the request as a job, and OnLoginAnswer
 * reports a failure or opens the main window. The link, login values, title line and notification
 * routine live in a shared Core, which a notice thread keeps alive while it works. Window work
 * that starts on other threads is queued to the GUI thread and checks there whether the console
 * still exists. The main window's shutdown steps run once, whichever way leads to them.
 */
#include "app/startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include "app/connection_setup.h"
#include "app/login_messages.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/notifications.h"
#include "app/title.h"
#include "codes/log_balance_page.h"
#include "commands/account.h"
#include "generation/line_add_page.h"
#include "platform/machine_code.h"
#include "platform/privilege.h"
#include "platform/restart.h"
#include "platform/single_instance.h"
#include "protocol/version.h"
#include "servers/projects.h"
#include "servers/server_directory.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "shell/form_state.h"
#include "shell/page_jobs.h"

namespace qmesh::app {

using shell::ActivityLog;
using shell::ActivityLogPath;
using shell::DialogIcon;
using shell::Dialogs;
using shell::FormStatePath;
using shell::kLoginWindowSection;
using shell::kMainWindowSection;
using shell::Q;
using shell::RestoreFormState;
using shell::SaveFormState;
namespace {

// Without an application object this gives false, and the short circuit keeps qApp from being
// dereferenced.
bool OnGuiThread() { return QCoreApplication::instance() && QThread::currentThread() == qApp->thread(); }

// Runs `work` on the GUI thread: at once there, else queued (the caller does not wait for it).
void RunOnGuiThread(std::function<void()> work) {
    if (OnGuiThread()) {
        work();
    } else if (QCoreApplication::instance()) {
        // qApp as the context object makes the work run on the GUI thread. Without an application
        // object neither branch applies and the work is dropped.
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
}

}  // namespace

// Members are destroyed in reverse order, so the notification routine goes before the login values
// it holds by reference. Keep it declared after them.
struct Console::Core {
    link::ServerLink link;
    LoginValues login;
    std::unique_ptr<TitleLine> title;
    std::unique_ptr<NotificationRoutine> notifications;
};

Console::Console(ConsoleSeams seams, QObject* parent)
    : QObject(parent), m_seams(std::move(seams)), m_core(std::make_shared<Core>()) {
    // Only empty seams are filled, so functions given by the caller stay. This must come before
    // InstallNotifications, which copies machineCode and restartProgram into its hooks; an empty
    // copy would throw when called.
    if (!m_seams.endProgram) m_seams.endProgram = [](int code) { QCoreApplication::exit(code); };
    if (!m_seams.restartProgram) m_seams.restartProgram = [] { platform::RestartProgram(2, true); };
    if (!m_seams.hasAdministratorRights)
        m_seams.hasAdministratorRights = [] { return platform::RunsWithAdministratorRights(); };
    if (!m_seams.machineCode) m_seams.machineCode = [] { return platform::MachineCode(); };

    // A QPointer turns null when the console is destroyed. It is tested on the GUI thread, at the
    // moment the caption is set, not when the call is queued.
    QPointer<Console> self(this);
    m_core->title = std::make_unique<TitleLine>(m_core->link, m_core->login, [self](const std::string& caption) {
        if (OnGuiThread()) {
            if (self) self->SetCaption(caption);
        } else if (QCoreApplication::instance()) {
            // The caption is set on the GUI thread; a console gone by then gets nothing.
            QMetaObject::invokeMethod(
                qApp,
                [self, caption] {
                    if (self) self->SetCaption(caption);
                },
                Qt::QueuedConnection);
        }
    });
    InstallNotifications();
}

Console::~Console() {
    // Covers an end without a confirmed close: the form state is still saved while the window
    // exists. After a regular shutdown the flag skips this.
    if (m_mainWindow && !m_mainWindowShutDown) OnMainWindowDestroyed();
    ActivityLog::Instance().SetLogBox(nullptr);
    // Closing the link first ends every request on its way at once: the pages and the login join their jobs
    // without waiting for a time-out.
    m_core->link.Close();
    // Either pointer may be null by now, and deleting null does nothing.
    delete m_mainWindow.data();
    delete m_loginWindow.data();
    // The login job holds a plain pointer to the link, so it must end here, while m_core still
    // exists.
    m_loginJobs.reset();
}

LoginWindow* Console::GetLoginWindow() const { return m_loginWindow; }

MainWindow* Console::GetMainWindow() const { return m_mainWindow; }

link::ServerLink& Console::Link() { return m_core->link; }

LoginValues& Console::Login() { return m_core->login; }

void Console::InstallNotifications() {
    // A plain pointer on purpose: Core owns the routine and the routine owns these hooks, so a
    // shared pointer would form a cycle and Core would never be freed. The notice callback in
    // OpenLoginWindow holds Core while a hook runs.
    Core* core = m_core.get();
    QPointer<Console> self(this);
    NotificationHooks hooks;
    // Copied out of the seams so that the hook, which runs on the notice's thread, does not touch
    // the console object.
    const auto machineCode = m_seams.machineCode;
    hooks.relogin = [core, machineCode] {
        const LoginValues::Operator op = core->login.GetOperator();
        return commands::Login(core->link,
                               {op.account, op.password, std::string(protocol::kClientVersion), machineCode(), 1});
    };
    hooks.showNoRight = [self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                // Evaluated on the GUI thread just before the box appears. If the console or its
                // main window is gone, the box has no owner.
                QWidget* owner = self ? static_cast<QWidget*>(self->m_mainWindow.data()) : nullptr;
                Dialogs::Current().ShowMessage(owner, "无权操作！", "权限不足", DialogIcon::None);
            },
            Qt::QueuedConnection);
    };
    // Copied as well, because the restart must still happen when the console no longer exists.
    const auto restartProgram = m_seams.restartProgram;
    hooks.restartWith = [self, restartProgram](const std::string& title) {
        RunOnGuiThread([self, title, restartProgram] {
            // The owner is the active window, else the main window, else the login window, which
            // may be null too.
            QWidget* owner = QApplication::activeWindow();
            if (!owner && self)
                owner =
                    self->m_mainWindow ? static_cast<QWidget*>(self->m_mainWindow.data()) : self->m_loginWindow.data();
            Dialogs::Current().ShowTimedMessage(owner, "程序即将自动重启", title, DialogIcon::Error, 5000);
            // `self` is tested again, since the console may have gone while the box was up. With a
            // main window the full shutdown runs and saves its form state; before that there is
            // only the login window and the link to close.
            if (self) {
                if (self->m_mainWindow) {
                    self->OnMainWindowDestroyed();
                } else {
                    self->DestroyLoginWindow();
                    self->m_core->link.Close();
                }
            }
            restartProgram();
        });
    };
    m_core->notifications = std::make_unique<NotificationRoutine>(m_core->login, std::move(hooks));
}

// The settings are read first, so malformed ones end the start before the single-instance lock is
// taken. The later refusals do not write to `error`.
bool Console::StartUp(const StartOptions& options, std::string* error) {
    ConnectionSetup setup;
    if (!ReadConnectionSetup(options.settings, options.server, &setup, error)) return false;
    m_defaultLinePassword = options.settings.Get("lines", "default_password", "");
    m_verifySettings = verify::ReadVerifySettings(options.settings);
    m_copyTemplate = options.settings.Get("lines", "copy_template", "");
    m_clockUrl = options.settings.Get("clock", "url", "");

    // Single instance.
    m_instance = std::make_unique<platform::SingleInstance>(
        options.instanceName.isEmpty() ? platform::SingleInstance::DefaultName() : options.instanceName,
        options.instanceDirectory.isEmpty() ? platform::SingleInstance::DefaultDirectory() : options.instanceDirectory);
    if (!m_instance->Acquire()) {
        Dialogs::Current().ShowMessage(nullptr, "管理端已经启动了，请勿重复启动！", " ", DialogIcon::Warning);
        m_instance->RequestRaise();  // only now: the raised window would hide the warning
        m_instance.reset();
        return false;
    }
    // Connected only in the copy that holds the lock: a later copy's RequestRaise arrives here and
    // brings the current window forward.
    connect(m_instance.get(), &platform::SingleInstance::raiseRequested, this, &Console::RaiseWindow);

    // Administrator rights.
    if (!m_seams.hasAdministratorRights() &&
        !Dialogs::Current().AskYesNo(
            nullptr, "当前非管理员身份运行，可能会造成一些错误，建议右键以管理身份运行，是否跳过此错误继续运行？",
            "权限不足", DialogIcon::Question)) {
        // Reached only without the rights and after a No; a Yes continues the start.
        return false;
    }

    OpenLoginWindow(setup.link);
    return true;
}

void Console::OpenLoginWindow(const link::LinkSettings& settings) {
    m_loginWindow = new LoginWindow;
    connect(m_loginWindow, &LoginWindow::loginRequested, this, &Console::LoginClicked);
    connect(m_loginWindow, &LoginWindow::closed, this, &Console::OnLoginWindowClosed);
    m_loginJobs = std::make_unique<shell::PageJobs>();

    link::ServerLink& link = m_core->link;
    // The link belongs to Core, so a shared pointer in its own callback would keep Core alive
    // forever. lock() holds Core for the duration of Run, or gives null once it is gone.
    std::weak_ptr<Core> weakCore = m_core;
    link.SetUp(settings, [weakCore](link::NoticeKind kind) {
        // Runs on the notice's own thread; the console may be gone by then.
        if (const std::shared_ptr<Core> core = weakCore.lock()) core->notifications->Run(kind);
    });
    // A silent login can bring a changed role or permissions. An answer without a grant leaves the
    // stored one as it is.
    commands::InstallSilentRelogin(link, [core = m_core.get()](const commands::LoginOutcome& answer) {
        if (answer.value.hasGrant) core->login.SetGrant(answer.value.role, answer.value.permissions);
    });

    RestoreFormState(m_loginWindow, kLoginWindowSection, FormStatePath());
    m_loginWindow->VersionLabel()->setText(QStringLiteral("当前管理端版本:") + Q(protocol::kClientVersion));
    m_loginWindow->show();
    m_loginWindow->ChooseFocus();
}

void Console::LoginClicked() {
    LoginWindow* window = m_loginWindow;
    // Leaves when the login window is gone, the main window is already open or an earlier request
    // is still waiting.
    if (!window || m_mainWindow || LoginWaiting()) return;
    // Copied now and carried along to the answer, so editing the fields meanwhile does not change
    // which operator is stored.
    const std::string account = window->Account();
    const std::string password = window->Password();
    if (account.empty()) {
        Dialogs::Current().ShowMessage(window, "登录账户不可为空！", "参数错误", DialogIcon::None);
        return;
    }
    if (password.empty()) {
        Dialogs::Current().ShowMessage(window, "登录密码不可为空！", "参数错误", DialogIcon::None);
        return;
    }

    // The machine code is read here on the GUI thread; the job gets only this finished request and
    // the link.
    link::StoredLogin request{account, password, std::string(protocol::kClientVersion), m_seams.machineCode(), 1};
    window->LoginButton()->setEnabled(false);
    m_loginJobs->Call(
        [link = &m_core->link, request] { return commands::Login(*link, request); },
        [this, account, password](const commands::LoginOutcome& answer) { OnLoginAnswer(answer, account, password); },
        {.onFinished = [this] {
            // The window may be gone by now, because a successful login or a close by the operator
            // removes it.
            if (m_loginWindow) m_loginWindow->LoginButton()->setEnabled(true);
        }});
}

void Console::OnLoginAnswer(const commands::LoginOutcome& answer, const std::string& account,
                            const std::string& password) {
    LoginWindow* window = m_loginWindow;
    // The login window was closed while the login waited: nothing is left to log in to.
    if (!window || m_mainWindow) return;
    // The grant is stored before the result is tested, as in the notification routine, so
    // OpenMainWindow can already read the role.
    if (answer.value.hasGrant) m_core->login.SetGrant(answer.value.role, answer.value.permissions);
    if (answer.Ok()) {
        // A login can succeed and still bring no role. The program then ends with code 1, without
        // storing the operator or opening the main window.
        if (answer.value.role == protocol::kRoleNone) {
            const LoginMessage message = NoRoleMessage();
            Dialogs::Current().ShowMessage(window, message.text, message.title, DialogIcon::None);
            m_seams.endProgram(1);
            return;
        }
        // Stored before the main window opens, because the relogin hook and the code pages read
        // the operator from here.
        m_core->login.SetOperator(account, password);
        // The fields are saved while the login window still exists; OpenMainWindow destroys it. A
        // failed login saves nothing.
        SaveFormState(window, kLoginWindowSection, FormStatePath());
        window->hide();
        OpenMainWindow();
        return;
    }
    // Without a message the failure passes silently. Unless the message ends the program, the
    // login window stays open for another try.
    if (const std::optional<LoginMessage> message = LoginFailureMessage(answer)) {
        Dialogs::Current().ShowMessage(window, message->text, message->title, DialogIcon::None);
        if (message->endsProgram) m_seams.endProgram(1);
    }
}

void Console::OpenMainWindow() {
    // OnMainWindowCreated, in its order.
    ConsoleContext context{m_core->link,          m_core->login,    [this] { RefreshTitle(); },
                           m_defaultLinePassword, m_verifySettings, m_seams.endProgram,
                           m_copyTemplate,        m_clockUrl};
    m_mainWindow = new MainWindow(std::move(context));
    connect(m_mainWindow, &MainWindow::closeConfirmed, this, &Console::OnMainWindowCloseConfirmed);
    m_mainWindow->show();
    MainWindow* window = m_mainWindow;
    window->StatusLabel()->clear();
    // m_mainWindow is already set here, so OnLoginWindowClosed would return early and not end the
    // program if the old window still reported a close.
    DestroyLoginWindow();
    window->ApplyRole(m_core->login.GetGrant());
    RefreshTitle();
    ActivityLog::Instance().SetLogBox(window->LogBalancePage()->LogBox());
    ActivityLog::Instance().SetFilePath(ActivityLogPath());
    // The restore comes before EmptyStartBoxes, which clears the boxes that must not keep saved
    // text.
    RestoreFormState(window, kMainWindowSection, FormStatePath());
    window->EmptyStartBoxes();
    window->LineAddPage()->SyncLimitFields();
    // The server lists and the projects load off the GUI thread; the window is ready once they and the title are
    // in (their continuations go with the window when it closes first).
    m_startStepsLeft = 3;
    window->Directory().Refresh([this] { StartStepDone(); });
    window->ProjectList().Refresh([this] { StartStepDone(); });
}

void Console::StartStepDone() {
    // Starting from 3, the calls count 2, 1, 0, and the third makes the window ready. The test for
    // a positive count keeps further calls from going below zero.
    if (m_startStepsLeft > 0 && --m_startStepsLeft == 0) m_mainWindowReady = true;
}

void Console::RefreshTitle() { m_core->title->Refresh(); }

void Console::SetCaption(const std::string& caption) {
    // A caption that arrives before the main window exists, or after it is gone, is dropped and
    // not counted as a start step.
    if (!m_mainWindow) return;
    m_mainWindow->setWindowTitle(Q(caption));
    // exchange returns the previous value, so only the first caption counts as a step; later ones
    // just change the title.
    if (!std::exchange(m_captionShown, true)) StartStepDone();
}

void Console::OnMainWindowCloseConfirmed() {
    OnMainWindowDestroyed();
    // The window is still inside its closeEvent when this runs, so it is deleted later from the
    // event loop and not at once.
    if (m_mainWindow) m_mainWindow->deleteLater();
    m_seams.endProgram(0);
}

// Reached from the confirmed close, the restart and the destructor; the flag lets the steps run
// only the first time. Despite the name, the window normally still exists, which saving its form
// state requires.
void Console::OnMainWindowDestroyed() {
    if (m_mainWindowShutDown) return;
    m_mainWindowShutDown = true;
    DestroyLoginWindow();
    m_core->link.Close();
    if (m_mainWindow) SaveFormState(m_mainWindow, kMainWindowSection, FormStatePath());
    // Detached before the window is deleted, so that later log lines do not go to a box that no
    // longer exists.
    ActivityLog::Instance().SetLogBox(nullptr);
}

void Console::OnLoginWindowClosed() {
    // Closed without a login: nothing else needs the link.
    if (m_mainWindow) return;
    // Closing the link also ends a login still waiting. Its answer then finds no login window and
    // OnLoginAnswer returns.
    m_core->link.Close();
    DestroyLoginWindow();
    m_seams.endProgram(0);
}

void Console::DestroyLoginWindow() {
    if (!m_loginWindow) return;
    m_loginWindow->hide();
    LoginWindow* window = m_loginWindow;
    // Cleared at once, because deleteLater leaves the object alive until the event loop runs and
    // the QPointer would still point to it. Other methods take null to mean that the login window
    // is gone.
    m_loginWindow = nullptr;
    window->deleteLater();
}

// Prefers the main window and falls back to the login window; with neither, a raise request does
// nothing.
void Console::RaiseWindow() {
    QWidget* window = m_mainWindow ? static_cast<QWidget*>(m_mainWindow.data()) : m_loginWindow.data();
    if (window) platform::BringWindowToFront(window);
}

}  // namespace qmesh::app
