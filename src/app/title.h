#pragma once
// The main window's title line: operator, version, role and balance, rebuilt after every change of the balance.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/login_values.h"
#include "link/server_link.h"

namespace qmesh::app {

/// "Q-mesh管理端 当前登陆用户:" + account + " 当前版本:2.1.5" + role + " 当前账户余额:" + balance with two decimals;
/// the role reads " 当前权限:代理" for role 2 and " 当前权限:管理员" otherwise.
std::string TitleText(std::string_view account, int32_t role, double balance);

/// RefreshTitle: callable from any thread, never waits. The title line's own thread fetches the balance (-1 when
/// the request fails) and hands the new caption to `setCaption` (from that thread), one fetch after the other, so
/// that captions arrive in the order of their requests. Refreshes asked for while a fetch is on its way make one
/// more fetch after it.
class TitleLine {
public:
    using SetCaption = std::function<void(const std::string&)>;

    TitleLine(link::RequestSender& link, const LoginValues& login, SetCaption setCaption);
    /// Joins the thread; close the link first so that a fetch on its way ends at once.
    ~TitleLine();

    void Refresh();

private:
    void Run();

    link::RequestSender& m_link;
    const LoginValues& m_login;
    SetCaption m_setCaption;
    std::mutex m_mutex;
    std::condition_variable m_asked;
    bool m_pending = false;   // a refresh was asked for, under m_mutex
    bool m_stopping = false;  // under m_mutex
    std::thread m_thread;     // started by the first refresh
};

}  // namespace qmesh::app
