#pragma once
// Vouchers: prepaid balance cards that operators create against their balance and buyers redeem.
#include <string>

#include "central/store.h"
#include "protocol/result_codes.h"

namespace qmesh::central {

/// A new voucher text: 24 characters of upper-case letters and digits.
std::string NewVoucherText();

/// Redeems a voucher as the self-service client does: marks it used. Balance when done, else why not (the codes a
/// lookup answers).
protocol::VoucherBalanceCode RedeemVoucher(Store& store, const std::string& voucher, const std::string& usedBy,
                                           double now);

}  // namespace qmesh::central
