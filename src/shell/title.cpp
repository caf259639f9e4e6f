#include "shell/title.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "commands/account.h"

namespace qmesh::shell {

std::string TitleText(std::string_view account, int32_t role, double balance) {
    char amount[64];
    std::snprintf(amount, sizeof amount, "%.2f", balance);
    std::string title = "Q-mesh管理端 当前登陆用户:";
    title += account;
    title += " 当前版本:";
    title += commands::kVersionText;
    title += role == commands::kRoleAgent ? " 当前权限:代理" : " 当前权限:管理员";
    title += " 当前账户余额:";
    title += amount;
    return title;
}

TitleLine::TitleLine(link::RequestSender& link, const LoginValues& login, SetCaption setCaption)
    : m_link(link), m_login(login), m_setCaption(std::move(setCaption)) {}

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
    // A refresh started by an event while this thread already rebuilds the title (its request waits in an event
    // loop) would deadlock on the lock: the running rebuild repeats once instead.
    if (m_owner.load() == std::this_thread::get_id()) {
        m_again = true;
        return;
    }
    Lock();
    m_owner = std::this_thread::get_id();
    do {
        m_again = false;
        const double balance = commands::GetBalance(m_link);
        const LoginValues::Grant grant = m_login.GetGrant();
        m_setCaption(TitleText(m_login.GetOperator().account, grant.role, balance));
    } while (m_again.exchange(false));
    m_owner = std::thread::id();
    m_mutex.unlock();
}

}  // namespace qmesh::shell
