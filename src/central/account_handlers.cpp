// The operator's own account: balance, statement and the server clock.
#include "central/accounts.h"
#include "central/handlers.h"
#include "central/ledger.h"
#include "central/secrets.h"

namespace qmesh::central {

link::Bytes HandleGetBalance(HandlerContext& context, const link::ItemList&) {
    auto account = context.store.FindAccount(context.caller.account);
    return RealAnswer(account ? account->balance : -1.0);
}

// The statement is given only for the caller's own account, and only with its password. Wrong passwords count
// as wrong logins: while the account and address back off, the answer is "wrong password" without a check.
link::Bytes HandleGetStatement(HandlerContext& context, const link::ItemList& arguments) {
    const std::string name = link::ItemText(arguments[0]);
    const std::string password = link::ItemText(arguments[1]);
    int32_t result = 1;
    std::string text;
    auto account = context.store.FindAccount(context.caller.account);
    if (!account || name != account->name) {
        result = -2;
    } else if (context.passwordTries &&
               !context.passwordTries->Allow(account->name, context.address, std::chrono::steady_clock::now())) {
        result = -3;
    } else if (!PasswordMatches(password, account->salt, account->iterations, account->hash)) {
        if (context.passwordTries)
            context.passwordTries->Failed(account->name, context.address, std::chrono::steady_clock::now());
        result = -3;
    } else {
        text = StatementText(context.store, account->name);
    }
    context.note = "result " + std::to_string(result);
    return link::SerializeItems({link::IntItem(result), link::TextItem(text)});
}

link::Bytes HandleGetServerTime(HandlerContext& context, const link::ItemList&) {
    return link::DateTimeItem(context.now);
}

}  // namespace qmesh::central
