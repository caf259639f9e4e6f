#pragma once
// What each command's result code means. A code the server may send that is not listed here is a failure without
// a reason; text builders switch over these enums (no default label), so a new code cannot go unworded.
#include <cstdint>

namespace qmesh::protocol {

/// The commands that answer with data and no code of their own: the answer in its shape is the success.
enum class Returned : int32_t { Yes = 1 };

/// Commands answering a boolean ("通讯_上传项目列表", "通讯_修改线路信息").
enum class Acceptance : int32_t { Refused = 0, Accepted = 1 };

/// "通讯_获取用户余额变动记录": item 1 of the list.
enum class StatementCode : int32_t {
    Returned = 1,
    // qmesh-central's own refusals, failures without a reason to the console:
    NotYourAccount = -2,
    WrongPassword = -3,
};

/// "通讯_获取域名过滤列表": item 1 of the list.
enum class DomainFilterCode : int32_t {
    Returned = 1,
    NoSuchServer = -2,  // qmesh-central's own, a failure without a reason to the console
};

/// "通讯_添加服务器配置".
enum class SaveServerCode : int32_t {
    Added = 1,
    Changed = 2,      // an existing server's configuration was changed
    Unreachable = -2, // the central server could not reach the line server (test connection failed)
    Refused = -3,
};

/// "通讯_删除服务器".
enum class DeleteServerCode : int32_t { Deleted = 1, NoSuchServer = -2 };

/// "通讯_设置域名过滤列表".
enum class SetDomainFilterCode : int32_t { Saved = 1, SaveFailed = -2, Unreachable = -3 };

/// "通讯_添加线路".
enum class AddLineCode : int32_t {
    Created = 1,
    UserExists = -3,  // a line with the same user name exists
    BalanceTooLow = -4,
    UnknownError = -5,
    LineServerFailed = -6,
};

/// "通讯_删除线路".
enum class DeleteLineCode : int32_t { Deleted = 1, NoSuchLine = -2, NoRight = -3 };

/// "通讯_增减线路时间".
enum class AddLineHoursCode : int32_t {
    Changed = 1,
    NoSuchLine = -2,
    NoRight = -3,
    BalanceTooLow = -4,
    UnknownError = -5,  // qmesh-central's own, a failure without a reason to the console
};

/// "通讯_新增提货码".
enum class AddPickupCodeCode : int32_t {
    Added = 1,
    CodeExists = -2,
    // qmesh-central's own, failures without a reason to the console:
    Invalid = -3,
    StoreFailed = -5,
};

/// "通讯_查询提货码是否已存在": every code but Exists means the code is free.
enum class PickupCodeExistsCode : int32_t { Exists = 1, Free = -2 };

/// "通讯_查询提货码".
enum class QueryPickupCodeCode : int32_t { Found = 1, NoSuchCode = -2 };

/// "通讯_删除提货码".
enum class DeletePickupCodeCode : int32_t {
    Deleted = 1,
    // qmesh-central's own, failures without a reason to the console:
    NoSuchCode = -2,
    NoRight = -3,
};

/// "通讯_生成余额卡密": item 2 of the list.
enum class CreateVoucherCode : int32_t { Created = 1, StoreFailed = -2, ParametersMissing = -3, BalanceTooLow = -4 };

/// "通讯_查询卡密余额": a real above 0 is the balance (Balance); else the code it equals.
enum class VoucherBalanceCode : int32_t {
    Balance = 1,
    Failed = -1,  // the server's own failure value
    WrongVoucher = -2,
    AlreadyUsed = -3,
    Banned = -4,
    Unrecognised = 0,  // a real that is neither a balance nor one of the codes
};

/// "通讯_卡密封禁" and "通讯_卡密解封".
enum class VoucherBanCode : int32_t { Done = 1, WrongVoucher = -2, AlreadyUsed = -3, NoRight = -4 };

/// Whether a code is a success: code 1, and for "通讯_添加服务器配置" also 2.
template <class Code>
constexpr bool Succeeded(Code code) {
    return static_cast<int32_t>(code) == 1;
}
constexpr bool Succeeded(SaveServerCode code) { return code == SaveServerCode::Added || code == SaveServerCode::Changed; }

}  // namespace qmesh::protocol
