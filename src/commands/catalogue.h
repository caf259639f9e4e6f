#pragma once
// The one list of server commands: name on the wire, answer shape and wait. The console, qmeshctl and
// qmesh-central all read it, so they cannot drift apart.
#include <array>
#include <optional>
#include <string_view>

#include "link/protocol.h"

namespace qmesh::commands {

/// How a command reads the answer bytes.
enum class AnswerShape {
    Integer,     // the bytes read as a 4-byte integer; -1 when empty
    Boolean,     // the bytes read as a boolean; false when empty
    Real,        // the bytes read as an 8-byte real; -1.0 when empty
    List,        // a serialized item list of a fixed item count
    Raw,         // the bytes unchanged (GBK text)
    Compressed,  // a compression frame
    DateTime,    // 8 bytes read as a date-time
};

// X(Id, name, shape, list item count (List only), wait in ms (0 = the default))
#define QMESH_COMMANDS(X)                                                  \
    X(Login, "通讯_用户登陆", List, 4, 0)                                  \
    X(GetBalance, "通讯_获取用户余额", Real, 0, 0)                         \
    X(GetStatement, "通讯_获取用户余额变动记录", List, 2, 0)               \
    X(GetServers, "通讯_获取服务器数组", Compressed, 0, 0)                 \
    X(SaveServer, "通讯_添加服务器配置", Integer, 0, 0)                    \
    X(DeleteServer, "通讯_删除服务器", Integer, 0, 0)                      \
    X(GetDomainFilter, "通讯_获取域名过滤列表", List, 2, 0)                \
    X(SetDomainFilter, "通讯_设置域名过滤列表", Integer, 0, 0)             \
    X(SyncAllServers, "通讯_同步所有线路服务器", List, 2, 30000)           \
    X(GetProjects, "通讯_获取项目列表", Raw, 0, 0)                         \
    X(UploadProjects, "通讯_上传项目列表", Boolean, 0, 0)                  \
    X(GetServerTime, "通讯_获取服务器时间", DateTime, 0, 0)                \
    X(GetLines, "通讯_获取线路信息", Compressed, 0, 0)                     \
    X(AddLine, "通讯_添加线路", Integer, 0, 0)                             \
    X(DeleteLine, "通讯_删除线路", Integer, 0, 0)                          \
    X(ChangeLine, "通讯_修改线路信息", Boolean, 0, 0)                      \
    X(AddLineHours, "通讯_增减线路时间", Integer, 0, 0)                    \
    X(AddPickupCode, "通讯_新增提货码", Integer, 0, 0)                     \
    X(PickupCodeExists, "通讯_查询提货码是否已存在", Integer, 0, 0)        \
    X(QueryPickupCode, "通讯_查询提货码", List, 15, 0)                     \
    X(ListPickupCodes, "通讯_枚举所有提货码", Raw, 0, 0)                   \
    X(DeletePickupCode, "通讯_删除提货码", Integer, 0, 0)                  \
    X(CreateVoucher, "通讯_生成余额卡密", List, 3, 0)                      \
    X(VoucherBalance, "通讯_查询卡密余额", Real, 0, 0)                     \
    X(BanVoucher, "通讯_卡密封禁", Integer, 0, 0)                          \
    X(UnbanVoucher, "通讯_卡密解封", Integer, 0, 0)

enum class Command {
#define QMESH_COMMAND_ENUM(id, name, shape, items, wait) id,
    QMESH_COMMANDS(QMESH_COMMAND_ENUM)
#undef QMESH_COMMAND_ENUM
};

struct CommandInfo {
    Command id;
    std::string_view name;  // UTF-8; GBK on the wire
    AnswerShape shape;
    int listItems;  // item count of a List answer
    int waitMs;     // 0: the link's default wait
};

inline constexpr std::array kCatalogue = {
#define QMESH_COMMAND_INFO(id, name, shape, items, wait) \
    CommandInfo{Command::id, name, AnswerShape::shape, items, wait},
    QMESH_COMMANDS(QMESH_COMMAND_INFO)
#undef QMESH_COMMAND_INFO
};

namespace detail {
constexpr bool NamesAreUnique() {
    for (size_t i = 0; i < kCatalogue.size(); ++i)
        for (size_t j = i + 1; j < kCatalogue.size(); ++j)
            if (kCatalogue[i].name == kCatalogue[j].name) return false;
    return true;
}
}  // namespace detail
static_assert(detail::NamesAreUnique(), "two commands share a name");

/// The catalogue entry of a command.
constexpr const CommandInfo& Info(Command id) { return kCatalogue[static_cast<size_t>(id)]; }

/// The command with this (UTF-8) name, if any.
constexpr std::optional<Command> FindCommand(std::string_view name) {
    for (const auto& info : kCatalogue)
        if (info.name == name) return info.id;
    return std::nullopt;
}

/// The request that fetches the next part of a split answer (a link protocol request, not a command).
using link::kSplitTransferName;

}  // namespace qmesh::commands
