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

constexpr std::string_view kCreatedTag = "生成卡密返回";
constexpr std::string_view kVoucherAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr double kMaxAmount = 1e9;

// Results shared by lookup, ban and unban
constexpr int kWrongVoucher = -2;
constexpr int kUsed = -3;
constexpr int kBanned = -4;   // lookup
constexpr int kNoRight = -4;  // ban and unban

link::Bytes CreatedAnswer(int32_t result, const std::string& voucher) {
    return link::SerializeItems({link::TextItem(kCreatedTag), link::IntItem(result), link::TextItem(voucher)});
}

link::Bytes SetBanned(HandlerContext& context, const link::ItemList& arguments, bool banned) {
    auto voucher = context.store.FindVoucher(link::ItemText(arguments[0]));
    if (!voucher) return IntAnswer(kWrongVoucher);
    if (voucher->used) return IntAnswer(kUsed);
    if (!context.caller.IsAdministrator() && voucher->creator != context.caller.account) return IntAnswer(kNoRight);
    voucher->banned = banned;
    return IntAnswer(context.store.UpdateVoucher(*voucher) ? 1 : kWrongVoucher);
}

}  // namespace

std::string NewVoucherText() { return RandomText(24, kVoucherAlphabet); }

int RedeemVoucher(Store& store, const std::string& text, const std::string& usedBy, double now) {
    auto voucher = store.FindVoucher(text);
    if (!voucher) return kWrongVoucher;
    if (voucher->used) return kUsed;
    if (voucher->banned) return kBanned;
    voucher->used = true;
    voucher->usedAt = now;
    voucher->usedBy = usedBy;
    return store.UpdateVoucher(*voucher) ? 1 : kWrongVoucher;
}

link::Bytes HandleCreateVoucher(HandlerContext& context, const link::ItemList& arguments) {
    const double amount = link::ItemReal(arguments[0]);
    const std::string remark = link::ItemText(arguments[1]);
    if (!std::isfinite(amount) || amount <= kAmountTolerance || amount > kMaxAmount ||
        !FitsField(remark, kMaxRemarkBytes))
        return CreatedAnswer(-3, "");
    context.note = "amount " + std::to_string(amount);
    auto account = context.store.FindAccount(context.caller.account);
    if (!account) return CreatedAnswer(-2, "");
    const double cost = context.caller.IsAdministrator() ? 0.0 : amount;
    if (!Covers(account->balance, cost)) return CreatedAnswer(-4, "");

    Voucher voucher;
    do {
        voucher.code = NewVoucherText();
    } while (context.store.FindVoucher(voucher.code));
    voucher.creator = account->name;
    voucher.amount = amount;
    voucher.balance = amount;
    voucher.remark = remark;
    voucher.createdAt = context.now;
    Store::Transaction transaction(context.store);
    if (!context.store.InsertVoucher(voucher)) return CreatedAnswer(-2, "");
    if (cost > 0.0 && !ChangeBalance(context.store, account->name, -cost, "生成卡密：" + remark, context.now))
        return CreatedAnswer(-2, "");
    if (!transaction.Commit()) return CreatedAnswer(-2, "");
    return CreatedAnswer(1, voucher.code);
}

link::Bytes HandleVoucherBalance(HandlerContext& context, const link::ItemList& arguments) {
    auto voucher = context.store.FindVoucher(link::ItemText(arguments[0]));
    if (!voucher) return RealAnswer(kWrongVoucher);
    if (voucher->used) return RealAnswer(kUsed);
    if (voucher->banned) return RealAnswer(kBanned);
    return RealAnswer(voucher->balance);
}

link::Bytes HandleBanVoucher(HandlerContext& context, const link::ItemList& arguments) {
    return SetBanned(context, arguments, true);
}

link::Bytes HandleUnbanVoucher(HandlerContext& context, const link::ItemList& arguments) {
    return SetBanned(context, arguments, false);
}

}  // namespace qmesh::central
