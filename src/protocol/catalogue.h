#pragma once
// The one list of server commands: name on the wire, argument count, answer shape and wait. The console,
// qmeshctl and qmesh-central all read it, so they cannot drift apart. The request each command carries is in
// protocol/requests.h, the result codes it answers in protocol/result_codes.h.
#include <array>
#include <optional>
#include <string_view>

namespace qmesh::protocol {

/// How a command's answer bytes are read.
enum class AnswerShape {
    Integer,     // a 4-byte integer: the result code
    Boolean,     // a boolean: accepted or refused
    Real,        // an 8-byte real
    List,        // a serialized item list of a fixed item count
    Raw,         // the bytes unchanged (GBK text)
    Compressed,  // a compression frame
    DateTime,    // 8 bytes read as a date-time
};

// X(Id, name, argument count, shape, list item count (List only), wait in ms (0 = the default), whether it
// changes data (Writes: a lost answer must be read back before its outcome is shown) or only reads)
#define QMESH_COMMANDS(X)                                                     \
    X(Login, "通讯_用户登陆", 5, List, 4, 0, Writes)                          \
    X(GetBalance, "通讯_获取用户余额", 0, Real, 0, 0, Reads)                  \
    X(GetStatement, "通讯_获取用户余额变动记录", 2, List, 2, 0, Reads)        \
    X(GetServers, "通讯_获取服务器数组", 1, Compressed, 0, 0, Reads)          \
    X(SaveServer, "通讯_添加服务器配置", 9, Integer, 0, 0, Writes)            \
    X(DeleteServer, "通讯_删除服务器", 1, Integer, 0, 0, Writes)              \
    X(GetDomainFilter, "通讯_获取域名过滤列表", 1, List, 2, 0, Reads)         \
    X(SetDomainFilter, "通讯_设置域名过滤列表", 2, Integer, 0, 0, Writes)     \
    X(SyncAllServers, "通讯_同步所有线路服务器", 0, List, 2, 30000, Reads)    \
    X(GetProjects, "通讯_获取项目列表", 0, Raw, 0, 0, Reads)                  \
    X(UploadProjects, "通讯_上传项目列表", 1, Boolean, 0, 0, Writes)          \
    X(GetServerTime, "通讯_获取服务器时间", 0, DateTime, 0, 0, Reads)         \
    X(GetLines, "通讯_获取线路信息", 1, Compressed, 0, 0, Reads)              \
    X(AddLine, "通讯_添加线路", 14, Integer, 0, 0, Writes)                    \
    X(DeleteLine, "通讯_删除线路", 2, Integer, 0, 0, Writes)                  \
    X(ChangeLine, "通讯_修改线路信息", 5, Boolean, 0, 0, Writes)              \
    X(AddLineHours, "通讯_增减线路时间", 3, Integer, 0, 0, Writes)            \
    X(AddPickupCode, "通讯_新增提货码", 7, Integer, 0, 0, Writes)             \
    X(PickupCodeExists, "通讯_查询提货码是否已存在", 1, Integer, 0, 0, Reads) \
    X(QueryPickupCode, "通讯_查询提货码", 1, List, 15, 0, Reads)              \
    X(ListPickupCodes, "通讯_枚举所有提货码", 0, Raw, 0, 0, Reads)            \
    X(DeletePickupCode, "通讯_删除提货码", 1, Integer, 0, 0, Writes)          \
    X(CreateVoucher, "通讯_生成余额卡密", 2, List, 3, 0, Writes)              \
    X(VoucherBalance, "通讯_查询卡密余额", 1, Real, 0, 0, Reads)              \
    X(BanVoucher, "通讯_卡密封禁", 1, Integer, 0, 0, Writes)                  \
    X(UnbanVoucher, "通讯_卡密解封", 1, Integer, 0, 0, Writes)

enum class Command {
#define QMESH_COMMAND_ENUM(id, name, arguments, shape, items, wait, kind) id,
    QMESH_COMMANDS(QMESH_COMMAND_ENUM)
#undef QMESH_COMMAND_ENUM
};

/// What a command does to the data.
enum class Effect { Reads, Writes };

struct CommandInfo {
    Command id;
    std::string_view name;  // UTF-8; GBK on the wire
    int arguments;          // items after the name (a command without any still sends one empty item)
    AnswerShape shape;
    int listItems;  // item count of a List answer
    int waitMs;     // 0: the link's default wait
    Effect effect;

    bool ChangesData() const { return effect == Effect::Writes; }
};

inline constexpr std::array kCatalogue = {
#define QMESH_COMMAND_INFO(id, name, arguments, shape, items, wait, kind) \
    CommandInfo{Command::id, name, arguments, AnswerShape::shape, items, wait, Effect::kind},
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

/// The request items after the command name: the argument count, and one empty item for a command without
/// arguments.
constexpr int RequestArguments(Command id) { return Info(id).arguments > 0 ? Info(id).arguments : 1; }

}  // namespace qmesh::protocol
