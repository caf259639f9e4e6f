#include "commands/account.h"

#include "commands/request.h"

namespace qmesh::commands {

LoginAnswer Login(link::RequestSender& link, const link::StoredLogin& arguments, bool useFlag) {
    link::StoredLogin login = arguments;
    const link::StoredLogin stored = link.GetStoredLogin();
    if (login.account.empty()) login.account = stored.account;
    if (login.password.empty()) login.password = stored.password;
    if (login.version.empty()) login.version = stored.version;
    if (login.machineCode.empty()) login.machineCode = stored.machineCode;
    if (!useFlag) login.flag = stored.flag;

    link.ClearLoginToken();
    link::Bytes answer =
        internal::Send(link, Command::Login,
                       {link::TextItem(login.account), link::TextItem(login.password), link::TextItem(login.version),
                        link::TextItem(login.machineCode), link::IntItem(login.flag)});

    LoginAnswer out;
    link::ItemList items;
    if (!internal::ReadList(answer, Info(Command::Login).listItems, items)) return out;
    out.result = link::ItemInt(items[0]);
    out.hasGrant = true;
    out.role = link::ItemInt(items[1]);
    out.permissions = link::ItemText(items[3]);
    if (out.result == 1) link.SetLogin(login, items[2]);
    return out;
}

void InstallSilentRelogin(link::ServerLink& link, std::function<void(const LoginAnswer&)> onAnswer) {
    link.SetReloginHandler([&link, onAnswer = std::move(onAnswer)]() {
        link::StoredLogin fromStore;  // empty texts: take everything from the stored login
        LoginAnswer answer = Login(link, fromStore, false);
        if (onAnswer) onAnswer(answer);
        return static_cast<int>(answer.result);
    });
}

bool HasPermission(std::string_view permissionList, std::string_view commandName) {
    return permissionList == "all" || permissionList.find(commandName) != std::string_view::npos;
}

bool HasPermission(std::string_view permissionList, Command command) {
    return HasPermission(permissionList, Info(command).name);
}

double GetBalance(link::RequestSender& link) {
    return internal::ReadReal(internal::Send(link, Command::GetBalance, {}));
}

StatementAnswer GetStatement(link::RequestSender& link, std::string_view account, std::string_view password) {
    link::Bytes answer =
        internal::Send(link, Command::GetStatement, {link::TextItem(account), link::TextItem(password)});
    StatementAnswer out;
    link::ItemList items;
    if (!internal::ReadList(answer, Info(Command::GetStatement).listItems, items)) return out;
    out.result = link::ItemInt(items[0]);
    out.text = link::ItemText(items[1]);
    return out;
}

ServerTimeAnswer GetServerTime(link::RequestSender& link) {
    link::Bytes answer = internal::Send(link, Command::GetServerTime, {});
    if (answer.empty()) return {};
    return {true, link::ItemDateTime(answer)};
}

}  // namespace qmesh::commands
