#pragma once
// The voucher manager as pure texts and rules: reading the creation inputs, the tolerance rule, the creation
// header and the result line of every answer, the input lines of the lookup, ban and unban, and the counter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.h"
#include "commands/settle.h"
#include "support/real_tolerance.h"

namespace qmesh::codes {

/// Amounts and balances compare with this tolerance: "greater than zero" means greater than it.
inline constexpr double kAmountTolerance = support::kRealTolerance;

inline constexpr std::string_view kAmountNotPositiveMessage = "金额不能小于等于0";
inline constexpr std::string_view kCountNotPositiveMessage = "数量不能小于等于0";
inline constexpr std::string_view kCountTooLargeMessage = "数量不能大于2147483647";
inline constexpr std::string_view kTotalTooLargeMessage = "总金额超出范围";
inline constexpr std::string_view kConfirmBanMessage = "确认批量封禁左侧这些卡密吗？";
inline constexpr std::string_view kConfirmUnbanMessage = "确认批量解封左侧这些卡密吗？";

/// An amount as typed: leading blanks, an optional sign and a decimal number (digits, a point, an exponent) up
/// to the first other character ("12.5元" gives 12.5). Text that does not start with a number, and numbers
/// beyond the range of a double, give 0.
double AmountValue(std::string_view text);

/// The amount text of result lines: printf "%.13g" (10, 12.5, 0.1).
std::string AmountText(double amount);

/// The largest count of one run: a count is a 32-bit integer, and a larger one is refused rather than cut down.
inline constexpr int64_t kMaxVoucherCount = 2147483647;

/// The input error of a creation, checked before anything is sent: the amount first, then the count (not above
/// kMaxVoucherCount), then the total (count x amount, which must be a finite number).
std::optional<std::string_view> CreationInputError(double amount, int64_t count);

/// Runs of more vouchers than this are confirmed first.
inline constexpr int64_t kVouchersWithoutQuestion = 100;
/// The question before a run that could spend a balance by accident: "将生成 N 张卡密，共 X 元，确定吗？" when
/// it makes more than kVouchersWithoutQuestion vouchers or costs more than `balance` covers (balance unknown:
/// only the count decides); nullopt otherwise.
std::optional<std::string> CreationQuestion(double amount, int64_t count, std::optional<double> balance);

/// The progress of a creation run: "生成进度：" + done + "/" + count; after a stop "已停止，生成进度：" + ....
std::string CreationProgress(int64_t done, int64_t count, bool stopped = false);

/// The creation log's header: "生成数量：" + count + "，生成时间：" + `now` as date-time text, "\r\n", a line of
/// 50 "=" and "\r\n".
std::string CreationHeader(int64_t count, double now);

using VoucherCreation = commands::Result<protocol::CreateVoucherCode, std::string>;
using VoucherLookup = commands::Result<protocol::VoucherBalanceCode, double>;
using VoucherBan = commands::Result<protocol::VoucherBanCode>;

/// The creation log line of one "通讯_生成余额卡密" result (no "\r\n"); a request whose answer was lost (the
/// voucher may exist) says that its outcome is unknown.
std::string CreationResultLine(const VoucherCreation& result, double amount);
/// Its activity-log line: a failure's line unchanged; a success without the voucher text.
std::string CreationLogLine(const VoucherCreation& result, double amount);

/// The result line of one lookup: the voucher, then its balance or the reason (no "\r\n").
std::string LookupResultLine(std::string_view voucher, const VoucherLookup& result);

/// The result line of one ban or unban (no "\r\n").
enum class BanAction { Ban, Unban };
std::string BanResultLine(BanAction action, std::string_view voucher, const VoucherBan& result);
/// The same for a settled ban or unban: found made by its read-back it reads as done, of unknown outcome it says
/// so (commands::kUnknownOutcomeText).
std::string BanResultLine(BanAction action, std::string_view voucher, const commands::Settlement<VoucherBan>& settled);

/// The input box's text split at "\r\n": a trailing "\r\n" adds no line; empty lines between count.
std::vector<std::string> InputLines(std::string_view text);

/// The progress of a lookup, ban or unban run over `count` vouchers: "查询进度：", "封禁进度：" or "解封进度："
/// + done + "/" + count; after a stop preceded by "已停止，".
enum class VoucherRun { Lookup, Ban, Unban };
std::string VoucherRunProgress(VoucherRun run, size_t done, size_t count, bool stopped = false);

/// The caption of 标签_卡密查询_数量提示: "当前卡密数量：" + the line count, or 0 when the first line is empty.
std::string VoucherCountCaption(std::string_view text);

}  // namespace qmesh::codes
