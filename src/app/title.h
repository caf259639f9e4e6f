#pragma once
// The main window's title line: operator, version, role and balance, rebuilt after every change of the balance.
#include <QObject>
#include <atomic>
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

/// RefreshTitle: callable from any thread. Under the title lock it fetches the balance on the calling thread
/// (-1 when the request fails) and hands the new caption to `setCaption`, still under the lock so that captions
/// arrive in the order of their requests.
class TitleLine {
public:
    using SetCaption = std::function<void(const std::string&)>;

    TitleLine(link::RequestSender& link, const LoginValues& login, SetCaption setCaption);

    void Refresh();

private:
    void Lock();

    link::RequestSender& m_link;
    const LoginValues& m_login;
    SetCaption m_setCaption;
    std::mutex m_mutex;                  // the title lock
    std::unique_ptr<QObject> m_context;  // ends deferred refreshes with the title line
};

}  // namespace qmesh::app
