/*
 * Turns a login's result code into the message to show; codes outside -9 to -1 give nullopt, so
 * callers must test the result first.
 */
#include "shell/login_messages.h"

namespace qmesh::shell {

std::optional<LoginMessage> LoginFailureMessage(int32_t result) {
    const char* text = nullptr;
    switch (result) {
        case -1:
            text = "连接服务器失败，请检查服务器IP和端口设置，如无问题请检查本机网络是否通畅";
            break;
        case -2:
        case -3:
            text = "用户名或密码错误";
            break;
        case -4:
            text = "该用户已到期";
            break;
        case -5:
            text = "未知错误，请联系管理员处理";
            break;
        case -6:
            // Returns directly because this is the one code whose last field is true; the shared
            // return below sets it to false.
            return LoginMessage{"当前管理端版本与服务端版本不匹配，请更换版本", "登录失败", true};
        case -7:
            text = "用户已被封禁";
            break;
        case -8:
            text = "您已在黑名单中";
            break;
        case -9:
            text = "登录过于频繁，请稍后再试";
            break;
        default:
            return std::nullopt;
    }
    return LoginMessage{text, "登录失败", false};
}

LoginMessage NoRoleMessage() { return {"权限分配错误，请联系管理员", "用户权限错误", true}; }

}  // namespace qmesh::shell
