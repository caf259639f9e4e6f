#pragma once
// The operator's account: login, balance, balance statement, the central server's clock, and the permission test.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commands/catalogue.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// The console version sent with every login and shown in the windows.
inline constexpr std::string_view kVersionText = "2.1.5";

/// Role values of a login answer.
inline constexpr int32_t kRoleNone = 0;
inline constexpr int32_t kRoleAdministrator = 1;
inline constexpr int32_t kRoleAgent = 2;

/// What a login yields.
struct LoginAnswer {
    /// 1 logged in, -1 no valid answer, -2/-3 wrong account or password, -4 expired, -5 unknown error,
    /// -6 version mismatch, -7 banned, -8 blacklisted, -9 logins too frequent; other values as the server sends.
    int32_t result = -1;
    /// True when the answer had its 4 items: then role and permissions are the server's, whatever the result,
    /// and replace the current ones.
    bool hasGrant = false;
    int32_t role = kRoleNone;
    std::string permissions;
};

/// Logs in with "通讯_用户登陆". Empty texts in `arguments` are replaced by the stored login's, and so is the flag
/// when `useFlag` is cleared. Clears the login token before sending, so the request carries none. On result 1 the
/// (completed) arguments become the stored login and item 3 of the answer the login token.
LoginAnswer Login(link::RequestSender& link, const link::StoredLogin& arguments, bool useFlag = true);

/// Plugs the silent re-login (Login with empty texts and the use-flag cleared) into the link's pipeline.
/// `onAnswer`, when given, receives each re-login's answer (so the caller can take over role and permissions);
/// it runs on the thread whose request met the lapsed login. The link must outlive its use of the handler.
void InstallSilentRelogin(link::ServerLink& link, std::function<void(const LoginAnswer&)> onAnswer = {});

/// True when an operation guarded by `commandName` is allowed: the list equals "all" exactly, or contains the
/// name (case-sensitive).
bool HasPermission(std::string_view permissionList, std::string_view commandName);
/// HasPermission with the catalogue name of `command`.
bool HasPermission(std::string_view permissionList, Command command);

/// "通讯_获取用户余额": the operator's balance in yuan, or -1.0 when there was no answer.
double GetBalance(link::RequestSender& link);

struct StatementAnswer {
    int32_t result = -1;  // 1 statement returned, -1 no answer or another shape
    std::string text;     // one JSON object per line; empty on failure
};

/// "通讯_获取用户余额变动记录" with the operator's account and password as entered at login.
StatementAnswer GetStatement(link::RequestSender& link, std::string_view account, std::string_view password);

struct ServerTimeAnswer {
    bool ok = false;     // false when the answer was empty
    double clock = 0.0;  // OLE automation date
};

/// "通讯_获取服务器时间": the central server's current date-time.
ServerTimeAnswer GetServerTime(link::RequestSender& link);

}  // namespace qmesh::commands
