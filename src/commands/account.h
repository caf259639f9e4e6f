#pragma once
// The operator's account: login, balance, balance statement, the central server's clock, and the permission test.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/catalogue.h"
#include "commands/result.h"
#include "link/server_link.h"
#include "protocol/login.h"

namespace qmesh::commands {

/// What a login grants. The code of Login's result is the login result.
struct LoginGrant {
    /// True when the answer had its 4 items: then role and permissions are the server's, whatever the result,
    /// and replace the current ones.
    bool hasGrant = false;
    int32_t role = protocol::kRoleNone;
    std::string permissions;
};

/// A login's outcome: the login result as the code.
using LoginOutcome = Result<protocol::LoginResult, LoginGrant>;

/// Logs in with "通讯_用户登陆". Empty texts in `arguments` are replaced by the stored login's, and so is the flag
/// when `useFlag` is cleared. Clears the login token before sending, so the request carries none. On result 1 the
/// (completed) arguments become the stored login and item 3 of the answer the login token.
LoginOutcome Login(link::RequestSender& link, const link::StoredLogin& arguments, bool useFlag = true);

/// Plugs the silent re-login (Login with empty texts and the use-flag cleared) into the link's pipeline.
/// `onAnswer`, when given, receives each re-login's result (so the caller can take over role and permissions);
/// it runs on the thread whose request met the lapsed login. The link must outlive its use of the handler.
void InstallSilentRelogin(link::ServerLink& link, std::function<void(const LoginOutcome&)> onAnswer = {});

/// True when the permission list grants `command` (protocol::GrantsCommand with its catalogue name).
bool HasPermission(std::string_view permissionList, protocol::Command command);

/// "通讯_获取用户余额": the operator's balance in yuan.
DataResult<double> GetBalance(link::RequestSender& link);

/// "通讯_获取用户余额变动记录" with the operator's account and password as entered at login: the server's item 1 as
/// the code, with the statement text (one JSON object per line) when it is Returned.
Result<protocol::StatementCode, std::string> GetStatement(link::RequestSender& link, std::string_view account, std::string_view password);

/// "通讯_获取服务器时间": the central server's current date-time (OLE automation date).
DataResult<double> GetServerTime(link::RequestSender& link);

}  // namespace qmesh::commands
