#pragma once
// Voucher commands: creating a prepaid voucher against the operator's balance, its balance, banning and unbanning.
#include <cstdint>
#include <string>
#include <string_view>

#include "link/server_link.h"

namespace qmesh::commands {

/// Item 1 of a valid "通讯_生成余额卡密" answer.
inline constexpr std::string_view kVoucherAnswerTag = "生成卡密返回";

struct VoucherAnswer {
    /// 1 created, -1 no answer or another shape, -2 the server failed to store it, -3 parameters missing,
    /// -4 balance too low.
    int32_t result = -1;
    std::string voucher;  // the new voucher text; empty on failure
};

/// "通讯_生成余额卡密": a voucher of `amount` yuan. The answer counts only as a list of exactly 3 items whose
/// item 1 reads "生成卡密返回".
VoucherAnswer CreateVoucher(link::RequestSender& link, double amount, std::string_view remark);

/// "通讯_查询卡密余额": the balance when above 0; else -1 no answer, -2 wrong voucher, -3 already used, -4 banned.
double VoucherBalance(link::RequestSender& link, std::string_view voucher);

/// "通讯_卡密封禁": 1 done, -1 no answer, -2 wrong voucher, -3 already used, -4 no right over this voucher.
int32_t BanVoucher(link::RequestSender& link, std::string_view voucher);

/// "通讯_卡密解封": results as BanVoucher.
int32_t UnbanVoucher(link::RequestSender& link, std::string_view voucher);

}  // namespace qmesh::commands
