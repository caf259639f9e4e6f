/*
 * Turns a login answer into the message for the operator. An unanswered request is handled first,
 * before its code is looked at; the switch then picks a text by code. A wrong version and a
 * missing role are the cases that end the program.
 */
#include "app/login_messages.h"

namespace qmesh::app {

std::optional<LoginMessage> LoginFailureMessage(const commands::LoginOutcome& answer) {
    const char* text = nullptr;
    if (!answer.Answered())
        return LoginMessage{"连接服务器失败，请检查服务器IP和端口设置，如无问题请检查本机网络是否通畅", "登录失败",
                            false};
    switch (answer.code) {
        case protocol::kLoginOk:
            return std::nullopt;
        case protocol::kLoginUnknownAccount:
        case protocol::kLoginWrongPassword:
            text = "用户名或密码错误";
            break;
        case protocol::kLoginExpired:
            text = "该用户已到期";
            break;
        case protocol::kLoginError:
            text = "未知错误，请联系管理员处理";
            break;
        case protocol::kLoginWrongVersion:
            return LoginMessage{"当前管理端版本与服务端版本不匹配，请更换版本", "登录失败", true};
        case protocol::kLoginBanned:
            text = "用户已被封禁";
            break;
        case protocol::kLoginBlacklisted:
            text = "您已在黑名单中";
            break;
        case protocol::kLoginTooFrequent:
            text = "登录过于频繁，请稍后再试";
            break;
    }
    // A code without a case leaves the text null and gives no message, just as a success does, so
    // nullopt alone does not prove that the login succeeded.
    if (!text) return std::nullopt;
    return LoginMessage{text, "登录失败", false};
}

LoginMessage NoRoleMessage() { return {"权限分配错误，请联系管理员", "用户权限错误", true}; }

}  // namespace qmesh::app
