/*
 * Fixes the rules and the exact texts of voucher handling: which input is refused, when a run
 * needs a question first, and how progress and outcomes read. Most tests are tables whose rows go
 * through one or more formatting functions and are compared as whole strings. Outcomes are built
 * by helpers instead of coming from a server, so answers that got lost can be put beside ordinary
 * result codes.
 */
#include "codes/voucher_rules.h"

#include <gtest/gtest.h>

#include "testpeer/command_results.h"

#include "support/date_time.h"

namespace qmesh::codes {
namespace {

TEST(VoucherRules, AmountsAndCountsAreCheckedBeforeAnyRequest) {
    struct Case {
        const char* amount;
        int64_t count;
        const char* error;  // empty: accepted
    };
    // Zero has a tolerance: 0.0000001 is refused while 0.0000002 passes. Text without a leading
    // number, infinity and NaN get the same message as zero, whereas a leading blank or a trailing
    // unit does no harm.
    const Case cases[] = {
        {"0", 3, "金额不能小于等于0"},         {"-5", 3, "金额不能小于等于0"},  {"abc", 3, "金额不能小于等于0"},
        {"0.0000001", 3, "金额不能小于等于0"}, {"0.0000002", 3, ""},             {"0.5", 0, "数量不能小于等于0"},
        {"inf", 1, "金额不能小于等于0"},       {"nan", 1, "金额不能小于等于0"},   {"1e999", 1, "金额不能小于等于0"},
        {" 12.5元", 1, ""},                    {".5", 1, ""},
    };
    for (const Case& c : cases) {
        const auto error = CreationInputError(AmountValue(c.amount), c.count);
        // No error is turned into an empty string, which lets accepted and refused rows share one
        // comparison.
        EXPECT_EQ(error ? std::string(*error) : "", c.error) << c.amount << " x " << c.count;
    }
    EXPECT_DOUBLE_EQ(AmountValue(" 12.5元"), 12.5);
    EXPECT_DOUBLE_EQ(AmountValue("-5"), -5);

    // A count beyond a 32-bit integer is refused, not cut down; so is a total that is no finite number.
    EXPECT_EQ(CreationInputError(1000000, 99999999999), std::optional<std::string_view>("数量不能大于2147483647"));
    // The largest count is itself allowed; in the call after it both inputs pass alone, but 1e308
    // x 100 overflows to infinity.
    EXPECT_EQ(CreationInputError(1, kMaxVoucherCount), std::nullopt);
    EXPECT_EQ(CreationInputError(1e308, 100), std::optional<std::string_view>("总金额超出范围"));
}

TEST(VoucherRules, RunsOfManyVouchersOrBeyondTheBalanceAreConfirmedFirst) {
    struct Case {
        double amount;
        int64_t count;
        std::optional<double> balance;
        const char* question;  // empty: none
    };
    // Either reason is enough for a question: more than 100 vouchers, or a total above a known
    // balance. So 101 x 0.5 asks even with 1000 in hand, and 3 x 10 asks at 29.99 but not at 30.
    // The last row shows that a total of 2e15 is written out in digits, without an exponent.
    const Case cases[] = {
        {0.5, 100, std::nullopt, ""},
        {0.5, 101, std::nullopt, "将生成 101 张卡密，共 50.5 元，确定吗？"},
        {0.5, 101, 1000.0, "将生成 101 张卡密，共 50.5 元，确定吗？"},
        {10, 3, 30.0, ""},                                      // the balance covers it exactly
        {10, 3, 29.99, "将生成 3 张卡密，共 30 元，确定吗？"},  // it does not
        {10, 3, std::nullopt, ""},                              // balance unknown: the count alone decides
        {1000000, 2000000000, std::nullopt, "将生成 2000000000 张卡密，共 2000000000000000 元，确定吗？"},
    };
    for (const Case& c : cases) {
        const auto question = CreationQuestion(c.amount, c.count, c.balance);
        EXPECT_EQ(question.value_or(""), c.question) << c.amount << " x " << c.count;
    }
    EXPECT_EQ(CreationProgress(3, 10), "生成进度：3/10");
    EXPECT_EQ(CreationProgress(3, 10, true), "已停止，生成进度：3/10");
    EXPECT_EQ(VoucherRunProgress(VoucherRun::Ban, 1, 2), "封禁进度：1/2");
}

TEST(VoucherRules, HeaderAndResultLines) {
    // The date parts are not padded: 9:05 reads as 9时5分. The rule below is exactly 50 signs long
    // and ends its line.
    EXPECT_EQ(CreationHeader(2, support::OleDateFromCivil({2025, 3, 7, 9, 5, 0})),
              "生成数量：2，生成时间：2025年3月7日9时5分\r\n" + std::string(50, '=') + "\r\n");
    struct Case {
        std::string line;
        std::string expected;
    };
    using testing::AnsweredWith;
    using testing::NotAnswered;
    // These three helpers wrap a bare code as an answered result, so each row states only the code
    // and, where there is one, the value.
    auto creation = [](int32_t code, std::string voucher = {}) {
        return AnsweredWith<protocol::CreateVoucherCode>(code, std::move(voucher));
    };
    auto lookup = [](int32_t code, double balance) { return AnsweredWith<protocol::VoucherBalanceCode>(code, balance); };
    auto ban = [](int32_t code) { return AnsweredWith<protocol::VoucherBanCode>(code); };
    // A timed-out creation must not read as a failure, since repeating it could make a second
    // voucher; a request that found no connection does read as one. The log line leaves the
    // voucher text out. For a lookup, code -1 reads the same as no connection, and codes without a
    // text of their own are shown by number.
    const Case cases[] = {
        {CreationResultLine(creation(1, "V1"), 12.5), "V1   卡密金额:12.5"},
        {CreationResultLine(creation(1, "V1"), 10), "V1   卡密金额:10"},
        {CreationResultLine(creation(1, "V1"), 0.1), "V1   卡密金额:0.1"},
        {CreationResultLine(creation(-4), 10), "生成卡密失败:余额不足"},
        {CreationResultLine(creation(-9), 10), "生成卡密失败:未知结果:-9"},
        // Sent, and the answer lost: the voucher may exist.
        {CreationResultLine(NotAnswered<protocol::CreateVoucherCode, std::string>(link::ReplyStatus::TimedOut), 10),
         "生成卡密结果未知，请查询后再处理"},
        {CreationLogLine(creation(1, "V1"), 12.5), "   卡密金额:12.5"},
        {CreationLogLine(NotAnswered<protocol::CreateVoucherCode, std::string>(), 12.5), "生成卡密失败:连接服务器失败"},
        {LookupResultLine("V1", lookup(1, 12.5)), "V1   卡密余额:12.5"},
        {LookupResultLine("V1", lookup(1, 10)), "V1   卡密余额:10"},
        {LookupResultLine("V1", NotAnswered<protocol::VoucherBalanceCode, double>()), "V1   查询失败:服务器连接失败"},
        {LookupResultLine("V1", lookup(-1, -1)), "V1   查询失败:服务器连接失败"},
        {LookupResultLine("V1", lookup(-4, -4)), "V1   卡密被封禁"},
        {LookupResultLine("V2", lookup(0, 0)), "V2   未知结果:0"},
        {BanResultLine(BanAction::Ban, "V1", ban(1)), "V1   封禁成功"},
        {BanResultLine(BanAction::Unban, "V1", ban(1)), "V1   解封成功"},
        {BanResultLine(BanAction::Unban, "V1", ban(-4)), "V1   您无权操作此卡密"},
        {BanResultLine(BanAction::Unban, "V1", ban(-3)), "V1   已被使用的卡密"},
        {BanResultLine(BanAction::Ban, "V3", ban(7)), "V3   未知结果:7"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, c.expected);
}

TEST(VoucherRules, InputLinesAndTheirCounter) {
    // A blank line in the middle stays as an empty entry, but the final line break does not start
    // another one.
    EXPECT_EQ(InputLines("A\r\n\r\nB\r\n"), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(VoucherCountCaption("A\r\n\r\nB"), "当前卡密数量：3");
    // When the first line is blank the counter shows 0, whatever follows it; a blank line further
    // down is counted.
    EXPECT_EQ(VoucherCountCaption("\r\nA\r\nB"), "当前卡密数量：0");
    EXPECT_EQ(VoucherCountCaption(""), "当前卡密数量：0");
    EXPECT_EQ(VoucherCountCaption("A\r\n"), "当前卡密数量：1");
}

}  // namespace
}  // namespace qmesh::codes
