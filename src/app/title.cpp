/*
 * Builds the caption text and keeps it current from one background thread. Refresh only sets a
 * flag under the mutex and wakes Run, which fetches the balance, reads the grant and hands the
 * finished text to the callback. The thread starts with the first Refresh and ends once the
 * destructor has set m_stopping.
 */
#include "app/title.h"

#include <cstdio>

#include "commands/account.h"
#include "protocol/version.h"

namespace qmesh::app {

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
    : m_link(link), m_login(login), m_setCaption(std::move(setCaption)) {}

TitleLine::~TitleLine() {
    {
        std::lock_guard lock(m_mutex);
        // From here on Refresh starts no thread, so m_thread can be read and joined below without
        // the mutex.
        m_stopping = true;
    }
    m_asked.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TitleLine::Refresh() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_pending = true;
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    }
    m_asked.notify_all();
}

void TitleLine::Run() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_asked.wait(lock, [this] { return m_pending || m_stopping; });
            if (m_stopping) return;
            // Cleared before the fetch, so a Refresh arriving during it sets the flag again and
            // causes another round.
            m_pending = false;
        }
        const auto balance = commands::GetBalance(m_link);
        const LoginValues::Grant grant = m_login.GetGrant();
        // A failed request shows as -1.00, the title's mark for an unknown balance.
        m_setCaption(TitleText(m_login.GetOperator().account, grant.role, balance.Ok() ? balance.value : -1.0));
    }
}

}  // namespace qmesh::app
