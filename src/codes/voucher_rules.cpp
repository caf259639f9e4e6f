#include "codes/voucher_rules.h"

#include <cstdio>

#include "support/date_time.h"
#include "support/leading_number.h"
#include "support/text.h"

namespace qmesh::codes {

double AmountValue(std::string_view text) { return support::LeadingReal(text); }

std::string AmountText(double amount) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.13g", amount);
    return buffer;
}

std::optional<std::string_view> CreationInputError(double amount, int64_t count) {
    if (!(amount > kAmountTolerance)) return kAmountNotPositiveMessage;
    if (count <= 0) return kCountNotPositiveMessage;
    return std::nullopt;
}

std::string CreationHeader(int64_t count, double now) {
    return "生成数量：" + std::to_string(count) + "，生成时间：" + support::FormatDateTimeText(now) + "\r\n" +
           std::string(50, '=') + "\r\n";
}

std::string CreationResultLine(int32_t result, std::string_view voucher, double amount) {
    switch (result) {
        case 1:
            return std::string(voucher) + "   卡密金额:" + AmountText(amount);
        case -1:
            return "生成卡密失败:连接服务器失败";
        case -2:
            return "生成卡密失败:服务器错误,添加卡密数据失败";
        case -3:
            return "生成卡密失败:参数不足";
        case -4:
            return "生成卡密失败:余额不足";
        default:
            return "生成卡密失败:未知结果:" + std::to_string(result);
    }
}

std::string CreationLogLine(int32_t result, double amount) {
    if (result == 1) return "   卡密金额:" + AmountText(amount);
    return CreationResultLine(result, {}, amount);
}

namespace {

// What the lookup and the ban both say for a failed connection, an unknown and a used voucher; empty otherwise.
std::string_view SharedFailureText(int32_t result) {
    switch (result) {
        case -1:
            return "   查询失败:服务器连接失败";
        case -2:
            return "   错误的卡密";
        case -3:
            return "   已被使用的卡密";
        default:
            return {};
    }
}

}  // namespace

std::string LookupResultLine(std::string_view voucher, int32_t result, double balance) {
    std::string line(voucher);
    if (const auto shared = SharedFailureText(result); !shared.empty()) return line.append(shared);
    switch (result) {
        case 1:
            return line + "   卡密余额:" + AmountText(balance);
        case -4:
            return line + "   卡密被封禁";
        default:
            return line + "   未知结果:" + AmountText(balance);
    }
}

std::string BanResultLine(BanAction action, std::string_view voucher, int32_t result) {
    std::string line(voucher);
    if (const auto shared = SharedFailureText(result); !shared.empty()) return line.append(shared);
    switch (result) {
        case 1:
            return line + (action == BanAction::Ban ? "   封禁成功" : "   解封成功");
        case -4:
            return line + "   您无权操作此卡密";
        default:
            return line + "   未知结果:" + std::to_string(result);
    }
}

std::vector<std::string> InputLines(std::string_view text) { return support::SplitTextCopy(text, "\r\n"); }

std::string VoucherCountCaption(std::string_view text) {
    const std::vector<std::string_view> lines = support::SplitText(text, "\r\n");
    const size_t count = !lines.empty() && !lines.front().empty() ? lines.size() : 0;
    return "当前卡密数量：" + std::to_string(count);
}

}  // namespace qmesh::codes
