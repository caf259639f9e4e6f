/*
 * Sends the operator's account requests over a link and reduces each decoded answer to the value
 * its callers need, keeping the answer's own state through With. The login lives in the link, not
 * here: Login reads the stored one, clears the token and stores both again on success.
 * InstallSilentRelogin reuses Login so that the link can renew a lapsed login by itself.
 */
#include "commands/account.h"

#include "commands/request.h"

namespace qmesh::commands {

LoginOutcome Login(link::RequestSender& link, const link::StoredLogin& arguments, bool useFlag) {
    link::StoredLogin login = arguments;
    const link::StoredLogin stored = link.GetStoredLogin();
    if (login.account.empty()) login.account = stored.account;
    if (login.password.empty()) login.password = stored.password;
    if (login.version.empty()) login.version = stored.version;
    if (login.machineCode.empty()) login.machineCode = stored.machineCode;
    // A flag has no empty value that could mean "not given", so useFlag says whether the caller's
    // flag counts.
    if (!useFlag) login.flag = stored.flag;

    // Must come before the call, so that the request carries no old token. After a failed login
    // the token stays cleared.
    link.ClearLoginToken();
    auto answer = internal::Call(link, protocol::LoginRequest{login.account, login.password, login.version,
                                                              login.machineCode, login.flag});
    // The default grant has hasGrant false, which tells the caller to keep its current role and
    // permissions.
    if (!answer.Answered()) return answer.With(protocol::kLoginError, LoginGrant{});
    protocol::LoginAnswer& granted = answer.value;
    // Stores the completed login, not the caller's arguments, so a later re-login with empty texts
    // finds every field.
    if (granted.result == protocol::kLoginOk) link.SetLogin(login, granted.token);
    return answer.With(granted.result, LoginGrant{true, granted.role, std::move(granted.permissions)});
}

void InstallSilentRelogin(link::ServerLink& link, std::function<void(const LoginOutcome&)> onAnswer) {
    // The handler keeps a reference to the link but owns its copy of onAnswer, which is also
    // called when no answer came.
    link.SetReloginHandler([&link, onAnswer = std::move(onAnswer)]() {
        link::StoredLogin fromStore;  // empty texts: take everything from the stored login
        const auto answer = Login(link, fromStore, false);
        if (onAnswer) onAnswer(answer);
        return answer.Answered() ? answer.Number() : 0;  // 0: no answer, which no login result is
    });
}

bool HasPermission(std::string_view permissionList, protocol::Command command) {
    return protocol::GrantsCommand(permissionList, protocol::Info(command).name);
}

DataResult<double> GetBalance(link::RequestSender& link) {
    auto answer = internal::Call(link, protocol::GetBalanceRequest{});
    return answer.With(answer.code, answer.value.yuan);
}

Result<protocol::StatementCode, std::string> GetStatement(link::RequestSender& link, std::string_view account,
                                                         std::string_view password) {
    auto answer =
        internal::Call(link, protocol::GetStatementRequest{std::string(account), std::string(password)});
    // Without an answer the code is just a default value, so callers must test Answered() before
    // reading it.
    if (!answer.Answered()) return answer.With(protocol::StatementCode{}, std::string());
    return answer.With(answer.value.code, std::move(answer.value.statement));
}

DataResult<double> GetServerTime(link::RequestSender& link) {
    auto answer = internal::Call(link, protocol::GetServerTimeRequest{});
    return answer.With(answer.code, answer.value.clock);
}

}  // namespace qmesh::commands
