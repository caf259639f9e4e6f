#pragma once
// Vouchers: prepaid balance cards that operators create against their balance and buyers redeem.
#include <string>

#include "central/store.h"

namespace qmesh::central {

/// A new voucher text: 24 characters of upper-case letters and digits.
std::string NewVoucherText();

/// Redeems a voucher as the self-service client does: marks it used. 1 done, -2 wrong voucher, -3 used before,
/// -4 banned.
int RedeemVoucher(Store& store, const std::string& voucher, const std::string& usedBy, double now);

}  // namespace qmesh::central
