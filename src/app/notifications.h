#pragma once
// The notification routine: what the console does with a server notice (login lost, no right, account expired,
// logged in elsewhere, bound lines changed). It runs on the notice's own thread.
#include <atomic>
#include <functional>
#include <string>

#include "app/login_values.h"
#include "commands/account.h"
#include "link/server_link.h"

namespace qmesh::app {

/// What the routine needs from the rest of the console. Every function is called on the notice's thread; the
/// UI ones hop to the GUI thread themselves.
struct NotificationHooks {
    /// Logs in again with the operator's account and password, the version text and a fresh machine code.
    std::function<commands::LoginOutcome()> relogin;
    /// "无权操作！" / "权限不足", owned by the main window.
    std::function<void()> showNoRight;
    /// The restart with `title`: the 5-second box "程序即将自动重启" (error icon, owned by the active window), then
    /// the main window's destruction steps (login window gone, link closed, form state saved), then the restart
    /// of the program after 2 seconds. Runs them on the GUI thread; the notice's thread does not wait for them.
    std::function<void(const std::string& title)> restartWith;
};

class NotificationRoutine {
public:
    NotificationRoutine(LoginValues& login, NotificationHooks hooks);

    /// Kind 1: re-login (role and permissions taken over when the answer has them); on failure the restart with
    /// the title "登陆账户异常". Kind 2: the no-right box. Kinds 3 and 4: the restart with "账号已到期" and
    /// "您的账号已被挤下线". Kind 5: nothing.
    void Run(link::NoticeKind kind);

private:
    void RestartWith(const std::string& title);

    LoginValues& m_login;
    NotificationHooks m_hooks;
    std::atomic<bool> m_restarting{false};
};

}  // namespace qmesh::app
