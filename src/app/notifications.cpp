/*
 * Turns a server notice into one reaction of the console, carried out through the hooks: a new
 * login, a message, a restart or nothing.
 */
#include "app/notifications.h"

namespace qmesh::app {

NotificationRoutine::NotificationRoutine(LoginValues& login, NotificationHooks hooks)
    : m_login(login), m_hooks(std::move(hooks)) {}

void NotificationRoutine::Run(link::NoticeKind kind) {
    switch (kind) {
        case link::NoticeKind::LoginLost: {
            const commands::LoginOutcome answer = m_hooks.relogin();
            // Taken over before the result is tested, so even a failed answer updates the role if
            // it carries a grant.
            if (answer.value.hasGrant) m_login.SetGrant(answer.value.role, answer.value.permissions);
            if (!answer.Ok()) RestartWith("登陆账户异常");
            break;
        }
        case link::NoticeKind::NoRight:
            m_hooks.showNoRight();
            break;
        case link::NoticeKind::Expired:
            RestartWith("账号已到期");
            break;
        case link::NoticeKind::LoggedInElsewhere:
            RestartWith("您的账号已被挤下线");
            break;
        case link::NoticeKind::BoundLinesChanged:
            break;
    }
}

// exchange returns the old value: the first caller gets false and goes on, later ones get true and
// leave. The flag is never reset.
void NotificationRoutine::RestartWith(const std::string& title) {
    // Several notices may arrive together (an expiry also lapses the login): the program restarts once.
    if (m_restarting.exchange(true)) return;
    m_hooks.restartWith(title);
}

}  // namespace qmesh::app
