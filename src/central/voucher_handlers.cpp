// Vouchers: creation against the balance, lookup, ban and unban.
#include <cmath>

#include "central/field_limits.h"
#include "central/handlers.h"
#include "central/ledger.h"
#include "central/secrets.h"
#include "central/vouchers.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

// I, O, 0 and 1 are left out, which leaves 32 symbols that are hard to confuse when typed.
constexpr std::string_view kVoucherAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr double kMaxAmount = 1e9;

using protocol::CreateVoucherCode;
using protocol::VoucherBalanceCode;
using protocol::VoucherBanCode;

protocol::VoucherCreatedAnswer CreatedAnswer(CreateVoucherCode result, std::string voucher = {}) {
    return {result, std::move(voucher)};
}

// The checks run from "unknown" over "used" to "no right", so a used voucher is refused even to an
// administrator. Setting the state it already has still answers Done. A failed update is reported
// as WrongVoucher.
VoucherBanCode SetBanned(HandlerContext& context, const std::string& text, bool banned) {
    auto voucher = context.store.FindVoucher(text);
    if (!voucher) return VoucherBanCode::WrongVoucher;
    if (voucher->used) return VoucherBanCode::AlreadyUsed;
    if (!context.caller.IsAdministrator() && voucher->creator != context.caller.account) return VoucherBanCode::NoRight;
    voucher->banned = banned;
    return context.store.UpdateVoucher(*voucher) ? VoucherBanCode::Done : VoucherBanCode::WrongVoucher;
}

}  // namespace

std::string NewVoucherText() { return RandomText(24, kVoucherAlphabet); }

// Marks the voucher and leaves its balance field as it was; crediting anyone is up to the caller.
// "Used" is tested before "banned", so a voucher that is both is reported as used, the same order
// as in HandleVoucherBalance.
protocol::VoucherBalanceCode RedeemVoucher(Store& store, const std::string& text, const std::string& usedBy,
                                           double now) {
    auto voucher = store.FindVoucher(text);
    if (!voucher) return VoucherBalanceCode::WrongVoucher;
    if (voucher->used) return VoucherBalanceCode::AlreadyUsed;
    if (voucher->banned) return VoucherBalanceCode::Banned;
    voucher->used = true;
    voucher->usedAt = now;
    voucher->usedBy = usedBy;
    return store.UpdateVoucher(*voucher) ? VoucherBalanceCode::Balance : VoucherBalanceCode::WrongVoucher;
}

protocol::VoucherCreatedAnswer HandleCreateVoucher(HandlerContext& context,
                                                   const protocol::CreateVoucherRequest& request) {
    const double amount = request.amount;
    const std::string& remark = request.remark;
    // The finite test is needed beside the range tests: NaN compares false with both limits and
    // would pass them.
    if (!std::isfinite(amount) || amount <= kAmountTolerance || amount > kMaxAmount ||
        !FitsField(remark, kMaxRemarkBytes))
        return CreatedAnswer(CreateVoucherCode::ParametersMissing);
    context.note = "amount " + std::to_string(amount);
    auto account = context.store.FindAccount(context.caller.account);
    if (!account) return CreatedAnswer(CreateVoucherCode::StoreFailed);
    // An administrator pays nothing: with cost 0 the later charge is skipped, but the account must
    // still exist because its name becomes the creator.
    const double cost = context.caller.IsAdministrator() ? 0.0 : amount;
    if (!Covers(account->balance, cost)) return CreatedAnswer(CreateVoucherCode::BalanceTooLow);

    Voucher voucher;
    // Draws again while the code is already taken, so the insert below starts from an unused text.
    do {
        voucher.code = NewVoucherText();
    } while (context.store.FindVoucher(voucher.code));
    voucher.creator = account->name;
    voucher.amount = amount;
    voucher.balance = amount;
    voucher.remark = remark;
    voucher.createdAt = context.now;
    // The new voucher and the charge belong to one transaction: with an amount of 50, an
    // operator's balance falls by 50 in the same commit that stores the voucher. The code is
    // handed out after Commit has succeeded, and each failure before that answers StoreFailed
    // without it.
    Store::Transaction transaction(context.store);
    if (!context.store.InsertVoucher(voucher)) return CreatedAnswer(CreateVoucherCode::StoreFailed);
    if (cost > 0.0 && !ChangeBalance(context.store, account->name, -cost, "生成卡密：" + remark, context.now))
        return CreatedAnswer(CreateVoucherCode::StoreFailed);
    if (!transaction.Commit()) return CreatedAnswer(CreateVoucherCode::StoreFailed);
    return CreatedAnswer(CreateVoucherCode::Created, voucher.code);
}

protocol::VoucherBalanceAnswer HandleVoucherBalance(HandlerContext& context,
                                                    const protocol::VoucherBalanceRequest& request) {
    auto voucher = context.store.FindVoucher(request.voucher);
    if (!voucher) return protocol::VoucherBalanceAnswer::Of(VoucherBalanceCode::WrongVoucher);
    if (voucher->used) return protocol::VoucherBalanceAnswer::Of(VoucherBalanceCode::AlreadyUsed);
    if (voucher->banned) return protocol::VoucherBalanceAnswer::Of(VoucherBalanceCode::Banned);
    return {voucher->balance};
}

VoucherBanCode HandleBanVoucher(HandlerContext& context, const protocol::BanVoucherRequest& request) {
    return SetBanned(context, request.voucher, true);
}

VoucherBanCode HandleUnbanVoucher(HandlerContext& context, const protocol::UnbanVoucherRequest& request) {
    return SetBanned(context, request.voucher, false);
}

}  // namespace qmesh::central
