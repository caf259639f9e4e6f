#include "commands/account.h"

#include "commands/request.h"

namespace qmesh::commands {

Result<LoginGrant> Login(link::RequestSender& link, const link::StoredLogin& arguments, bool useFlag) {
    link::StoredLogin login = arguments;
    const link::StoredLogin stored = link.GetStoredLogin();
    if (login.account.empty()) login.account = stored.account;
    if (login.password.empty()) login.password = stored.password;
    if (login.version.empty()) login.version = stored.version;
    if (login.machineCode.empty()) login.machineCode = stored.machineCode;
    if (!useFlag) login.flag = stored.flag;

    link.ClearLoginToken();
    auto answer = internal::Call<Command::Login>(link, link::TextItem(login.account), link::TextItem(login.password),
                                                 link::TextItem(login.version), link::TextItem(login.machineCode),
                                                 link::IntItem(login.flag));
    if (!answer.Ok()) return answer.With(kNoAnswer, LoginGrant{});
    const link::ItemList& items = answer.value;
    LoginGrant grant{true, link::ItemInt(items[1]), link::ItemText(items[3])};
    const int32_t result = link::ItemInt(items[0]);
    if (result == protocol::kLoginOk) link.SetLogin(login, items[2]);
    return answer.With(result, std::move(grant));
}

void InstallSilentRelogin(link::ServerLink& link, std::function<void(const Result<LoginGrant>&)> onAnswer) {
    link.SetReloginHandler([&link, onAnswer = std::move(onAnswer)]() {
        link::StoredLogin fromStore;  // empty texts: take everything from the stored login
        Result<LoginGrant> answer = Login(link, fromStore, false);
        if (onAnswer) onAnswer(answer);
        return static_cast<int>(answer.code);
    });
}

bool HasPermission(std::string_view permissionList, Command command) {
    return protocol::GrantsCommand(permissionList, Info(command).name);
}

Result<double> GetBalance(link::RequestSender& link) { return internal::Call<Command::GetBalance>(link); }

Result<std::string> GetStatement(link::RequestSender& link, std::string_view account, std::string_view password) {
    auto answer = internal::Call<Command::GetStatement>(link, link::TextItem(account), link::TextItem(password));
    if (!answer.Ok()) return answer.With(kNoAnswer, std::string());
    return answer.With(link::ItemInt(answer.value[0]), link::ItemText(answer.value[1]));
}

Result<double> GetServerTime(link::RequestSender& link) { return internal::Call<Command::GetServerTime>(link); }

}  // namespace qmesh::commands
