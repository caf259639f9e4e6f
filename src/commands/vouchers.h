#pragma once
// Voucher commands: creating a prepaid voucher against the operator's balance, its balance, banning and unbanning.
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// "通讯_生成余额卡密": a voucher of `amount` yuan, with the voucher text when Created. The answer counts only as a
/// list of exactly 3 items whose item 1 reads "生成卡密返回"; any other is no answer.
Result<protocol::CreateVoucherCode, std::string> CreateVoucher(link::RequestSender& link, double amount,
                                                               std::string_view remark);

/// "通讯_查询卡密余额": the code of the real answered (protocol::VoucherBalanceCodeOf: Balance above 0, else the code
/// it equals within support::kRealTolerance, Unrecognised for any other real). `value` is the real as answered.
Result<protocol::VoucherBalanceCode, double> VoucherBalance(link::RequestSender& link, std::string_view voucher);

/// "通讯_卡密封禁".
Result<protocol::VoucherBanCode> BanVoucher(link::RequestSender& link, std::string_view voucher);

/// "通讯_卡密解封": results as BanVoucher.
Result<protocol::VoucherBanCode> UnbanVoucher(link::RequestSender& link, std::string_view voucher);

}  // namespace qmesh::commands
