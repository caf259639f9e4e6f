/*
 * Checks the inputs of a voucher creation and words what the operator reads: questions, progress,
 * headers, result lines and the counter. The functions send nothing and keep no state between
 * calls. A creation's inputs go through AmountValue, CreationInputError and then CreationQuestion,
 * which relies on the checks before it. The result lines first separate a missing answer from a
 * received one, because the code has a meaning only once an answer came.
 */
#include "codes/voucher_rules.h"

#include <cmath>
#include <cstdio>

#include "support/date_time.h"
#include "support/leading_number.h"
#include "support/text.h"

namespace qmesh::codes {

using protocol::CreateVoucherCode;
using protocol::VoucherBalanceCode;
using protocol::VoucherBanCode;

// Text without a leading number gives 0, which CreationInputError then refuses as not positive, so
// a typing error needs no message of its own.
double AmountValue(std::string_view text) { return support::LeadingReal(text); }

std::string AmountText(double amount) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.13g", amount);
    return buffer;
}

std::optional<std::string_view> CreationInputError(double amount, int64_t count) {
    // Written as a negated "greater than" so that a NaN, for which each comparison is false, is
    // refused together with zero and negative amounts.
    if (!(amount > kAmountTolerance)) return kAmountNotPositiveMessage;
    if (count <= 0) return kCountNotPositiveMessage;
    if (count > kMaxVoucherCount) return kCountTooLargeMessage;
    // Two finite factors can still overflow: 1e308 times 100 is infinite, and such a total could
    // neither be shown nor compared with a balance.
    if (!std::isfinite(amount * static_cast<double>(count))) return kTotalTooLargeMessage;
    return std::nullopt;
}

namespace {

// A total as the question shows it: as an amount, but never in exponent form (large runs are its point).
std::string TotalText(double total) {
    // From 1e13 on, "%.13g" changes to exponent form: 2e13 would read "2e+13", while "%.0f" below
    // writes 20000000000000. The 400 characters hold the largest double, which has 309 digits
    // before the point.
    if (std::fabs(total) < 1e13) return AmountText(total);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", total);
    return buffer;
}

}  // namespace

std::optional<std::string> CreationQuestion(double amount, int64_t count, std::optional<double> balance) {
    const double total = amount * static_cast<double>(count);
    const bool large = count > kVouchersWithoutQuestion;
    // The tolerance keeps rounding noise from raising the question: 100 vouchers of 10 against a
    // balance of 1000 pass without one, while a balance of 999 asks. An unknown balance makes this
    // false, which leaves the decision to the count.
    const bool beyondBalance = balance && total > *balance + kAmountTolerance;
    if (!large && !beyondBalance) return std::nullopt;
    return "将生成 " + std::to_string(count) + " 张卡密，共 " + TotalText(total) + " 元，确定吗？";
}

std::string CreationProgress(int64_t done, int64_t count, bool stopped) {
    return std::string(stopped ? "已停止，" : "") + "生成进度：" + std::to_string(done) + "/" + std::to_string(count);
}

std::string CreationHeader(int64_t count, double now) {
    return "生成数量：" + std::to_string(count) + "，生成时间：" + support::FormatDateTimeText(now) + "\r\n" +
           std::string(50, '=') + "\r\n";
}

std::string CreationResultLine(const VoucherCreation& result, double amount) {
    // Without an answer there are two cases: the request may have reached the server, so the
    // voucher may exist and the line must not claim a failure, or it did not, and the failure is
    // certain.
    if (!result.Answered())
        return result.MayHaveArrived() ? "生成卡密" + std::string(commands::kUnknownOutcomeText)
                                       : "生成卡密失败:连接服务器失败";
    switch (result.code) {
        case CreateVoucherCode::Created:
            return result.value + "   卡密金额:" + AmountText(amount);
        case CreateVoucherCode::StoreFailed:
            return "生成卡密失败:服务器错误,添加卡密数据失败";
        case CreateVoucherCode::ParametersMissing:
            return "生成卡密失败:参数不足";
        case CreateVoucherCode::BalanceTooLow:
            return "生成卡密失败:余额不足";
    }
    // Reached by a code that has no case above; its number is shown so that the answer can still
    // be identified.
    return "生成卡密失败:未知结果:" + std::to_string(result.Number());
}

std::string CreationLogLine(const VoucherCreation& result, double amount) {
    // On success CreationResultLine would start with the voucher itself, so the line is built here
    // without it. The failure lines contain no voucher and are shared.
    if (result.Ok()) return "   卡密金额:" + AmountText(amount);
    return CreationResultLine(result, amount);
}

namespace {

constexpr std::string_view kConnectionFailed = "   查询失败:服务器连接失败";
constexpr std::string_view kWrongVoucher = "   错误的卡密";
constexpr std::string_view kUsedVoucher = "   已被使用的卡密";

}  // namespace

std::string LookupResultLine(std::string_view voucher, const VoucherLookup& result) {
    std::string line(voucher);
    if (!result.Answered()) return line.append(kConnectionFailed);
    switch (result.code) {
        case VoucherBalanceCode::Balance:
            return line + "   卡密余额:" + AmountText(result.value);
        case VoucherBalanceCode::Failed:
            // A failure reported by the server reads the same as a missing answer.
            return line.append(kConnectionFailed);
        case VoucherBalanceCode::WrongVoucher:
            return line.append(kWrongVoucher);
        case VoucherBalanceCode::AlreadyUsed:
            return line.append(kUsedVoucher);
        case VoucherBalanceCode::Banned:
            return line + "   卡密被封禁";
        case VoucherBalanceCode::Unrecognised:
            // Leaves the switch for the line below, which shows the number received in place of a
            // balance.
            break;
    }
    return line + "   未知结果:" + AmountText(result.value);
}

std::string BanResultLine(BanAction action, std::string_view voucher,
                          const commands::Settlement<VoucherBan>& settled) {
    // The order matters: an unknown outcome is reported before the last answer is looked at, since
    // that answer alone could read as a plain failure.
    if (settled.IsUnknown()) return std::string(voucher) + "   " + std::string(commands::kUnknownOutcomeText);
    // When the read-back showed the change as made, the last answer need not say Done, so success
    // is worded here instead of by the overload below, which goes by that answer's code.
    if (settled.IsDone() && settled.readBack)
        return std::string(voucher) + (action == BanAction::Ban ? "   封禁成功" : "   解封成功");
    return BanResultLine(action, voucher, settled.last);
}

std::string BanResultLine(BanAction action, std::string_view voucher, const VoucherBan& result) {
    std::string line(voucher);
    if (!result.Answered()) return line.append(kConnectionFailed);
    switch (result.code) {
        case VoucherBanCode::Done:
            return line + (action == BanAction::Ban ? "   封禁成功" : "   解封成功");
        case VoucherBanCode::WrongVoucher:
            return line.append(kWrongVoucher);
        case VoucherBanCode::AlreadyUsed:
            return line.append(kUsedVoucher);
        case VoucherBanCode::NoRight:
            return line + "   您无权操作此卡密";
    }
    return line + "   未知结果:" + std::to_string(result.Number());
}

std::string VoucherRunProgress(VoucherRun run, size_t done, size_t count, bool stopped) {
    const char* name = run == VoucherRun::Lookup ? "查询进度：" : run == VoucherRun::Ban ? "封禁进度：" : "解封进度：";
    return std::string(stopped ? "已停止，" : "") + name + std::to_string(done) + "/" + std::to_string(count);
}

// Returns owned strings, not views, so the lines stay valid in a job after the box's text is gone.
std::vector<std::string> InputLines(std::string_view text) { return support::SplitTextCopy(text, "\r\n"); }

std::string VoucherCountCaption(std::string_view text) {
    const std::vector<std::string_view> lines = support::SplitText(text, "\r\n");
    // An empty first line makes the count 0 whatever follows. Empty lines further down are counted
    // here, although a run leaves them out: "A", an empty line and "B" show 3, while the run's
    // progress counts to 2.
    const size_t count = !lines.empty() && !lines.front().empty() ? lines.size() : 0;
    return "当前卡密数量：" + std::to_string(count);
}

}  // namespace qmesh::codes
