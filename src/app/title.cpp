#include "app/title.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "commands/account.h"
#include "protocol/version.h"
#include "shell/gui_waiter.h"

namespace qmesh::app {

using shell::GuiWaiter;

std::string TitleText(std::string_view account, int32_t role, double balance) {
    char amount[64];
    std::snprintf(amount, sizeof amount, "%.2f", balance);
    std::string title = "Q-mesh管理端 当前登陆用户:";
    title += account;
    title += " 当前版本:";
    title += protocol::kClientVersion;
    title += role == protocol::kRoleAgent ? " 当前权限:代理" : " 当前权限:管理员";
    title += " 当前账户余额:";
    title += amount;
    return title;
}

TitleLine::TitleLine(link::RequestSender& link, const LoginValues& login, SetCaption setCaption)
    : m_link(link), m_login(login), m_setCaption(std::move(setCaption)), m_context(std::make_unique<QObject>()) {}

void TitleLine::Lock() {
    const bool onGuiThread = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    if (!onGuiThread) {
        m_mutex.lock();
        return;
    }
    // The GUI thread never blocks: while a worker rebuilds the title, windows keep processing their events.
    while (!m_mutex.try_lock()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void TitleLine::Refresh() {
    const bool onGuiThread = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    // Asked for inside a wait of the GUI thread (maybe this very rebuild's request): later, not nested.
    if (onGuiThread && GuiWaiter::Waiting()) {
        GuiWaiter::RunOutsideWaits(m_context.get(), [this] { Refresh(); });
        return;
    }
    Lock();
    const auto balance = commands::GetBalance(m_link);
    const LoginValues::Grant grant = m_login.GetGrant();
    // A failed request shows as -1.00, the title's mark for an unknown balance.
    m_setCaption(TitleText(m_login.GetOperator().account, grant.role, balance.Ok() ? balance.value : -1.0));
    m_mutex.unlock();
}

}  // namespace qmesh::app
