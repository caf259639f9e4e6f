#pragma once
// Voucher commands: creating a prepaid voucher against the operator's balance, its balance, banning and unbanning.
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// Item 1 of a valid "通讯_生成余额卡密" answer.
inline constexpr std::string_view kVoucherAnswerTag = "生成卡密返回";

/// Result code of VoucherBalance for an answer that is neither a balance nor a known code.
inline constexpr int32_t kUnknownAnswer = 0;

/// "通讯_生成余额卡密": a voucher of `amount` yuan: 1 created (with the voucher text), -1 no answer or another
/// shape, -2 the server failed to store it, -3 parameters missing, -4 balance too low. The answer counts only as a
/// list of exactly 3 items whose item 1 reads "生成卡密返回".
Result<std::string> CreateVoucher(link::RequestSender& link, double amount, std::string_view remark);

/// "通讯_查询卡密余额": code 1 with the balance when the answer is above 0 (by more than 0.0000001); else the
/// code the answer equals within 0.0000001 (-2 wrong voucher, -3 already used, -4 banned), kUnknownAnswer for
/// any other real; -1 no answer. `value` is the real as answered.
Result<double> VoucherBalance(link::RequestSender& link, std::string_view voucher);

/// "通讯_卡密封禁": 1 done, -1 no answer, -2 wrong voucher, -3 already used, -4 no right over this voucher.
Result<> BanVoucher(link::RequestSender& link, std::string_view voucher);

/// "通讯_卡密解封": results as BanVoucher.
Result<> UnbanVoucher(link::RequestSender& link, std::string_view voucher);

}  // namespace qmesh::commands
