// The operator's own account: the login, balance, statement and the server clock.
#include "central/accounts.h"
#include "central/handlers.h"
#include "central/ledger.h"
#include "central/secrets.h"

namespace qmesh::central {

// The login's checks and session belong to the server, which owns the sessions and the connections.
std::optional<protocol::LoginAnswer> HandleLogin(HandlerContext& context, const protocol::LoginRequest& request) {
    if (!context.login) return std::nullopt;
    return context.login(request);
}

protocol::BalanceAnswer HandleGetBalance(HandlerContext& context, const protocol::GetBalanceRequest&) {
    auto account = context.store.FindAccount(context.caller.account);
    return {account ? account->balance : -1.0};
}

// The statement is given only for the caller's own account, and only with its password. Wrong passwords count
// as wrong logins: while the account and address back off, the answer is "wrong password" without a check.
protocol::StatementAnswer HandleGetStatement(HandlerContext& context, const protocol::GetStatementRequest& request) {
    using protocol::StatementCode;
    StatementCode result = StatementCode::Returned;
    std::string text;
    auto account = context.store.FindAccount(context.caller.account);
    if (!account || request.account != account->name) {
        result = StatementCode::NotYourAccount;
    } else if (context.passwordTries &&
               !context.passwordTries->Allow(account->name, context.address, std::chrono::steady_clock::now())) {
        result = StatementCode::WrongPassword;
    } else if (!PasswordMatches(request.password, account->salt, account->iterations, account->hash)) {
        if (context.passwordTries)
            context.passwordTries->Failed(account->name, context.address, std::chrono::steady_clock::now());
        result = StatementCode::WrongPassword;
    } else {
        text = StatementText(context.store, account->name);
    }
    context.note = "result " + std::to_string(static_cast<int32_t>(result));
    return {result, std::move(text)};
}

protocol::ServerTimeAnswer HandleGetServerTime(HandlerContext& context, const protocol::GetServerTimeRequest&) {
    return {context.now};
}

}  // namespace qmesh::central
