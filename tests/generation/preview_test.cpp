/*
 * Covers the way from the operator's settings to the rows offered for submission: input checks,
 * choice of IPs, the candidate tree for picking by hand, and the cost line. The random source is
 * real, so tests with several possible rows compare counts and sets of IPs, not their order. A
 * row's text is IP, port, user, password and validity joined by "/". The selection both reads and
 * extends the set of IP and project keys already taken, which matters wherever a test uses one set
 * twice.
 */
#include "generation/preview.h"

#include <gtest/gtest.h>

#include <set>

#include "generation/candidate_tree.h"
#include "generation/random_text.h"

using namespace qmesh;
using namespace qmesh::generation;

namespace {

// The two ports differ so that the port in a row shows which line type was selected.
formats::ServerRecord Server(const std::string& node, std::vector<std::string> ips, double price = 1.5) {
    return {"10.0.0.9:8080", node, std::move(ips), price, -1, -1, -1, 1080, 9191};
}

PreviewSettings Settings(int count) {
    PreviewSettings settings;
    settings.count = count;
    settings.userBase = "qmesh";
    settings.password = "pw";
    settings.validityText = "30";
    settings.project = "原神";
    return settings;
}

// The key set is taken by value: the selection adds to it, and a caller's set must stay as it was
// for the next call.
std::vector<PreviewRow> Select(const PreviewSettings& settings, const std::vector<formats::ServerRecord>& servers,
                               overview::IpProjectSet keys = {}) {
    RandomSource random;
    return SelectPreviewRows(settings, servers, keys, random);
}

std::set<std::string> Ips(const std::vector<PreviewRow>& rows) {
    std::set<std::string> ips;
    for (const auto& row : rows) ips.insert(row.lineText.substr(0, row.lineText.find('/')));
    return ips;
}

TEST(PreviewChecks, FirstFailingCheckGivesItsMessage) {
    // A server item count of 1 already counts as empty below, so 2 is the least that passes.
    const PreviewInputs good{"pw", "qmesh", 1, 2, "1"};
    struct Case {
        std::function<void(PreviewInputs&)> change;
        const char* message;
    };
    // The first case clears two fields, and the password's message must win. A count that is no
    // number or is negative gets the message for zero, and one beyond 32 bits has its own.
    const Case cases[] = {
        {[](PreviewInputs& in) {
             in.password.clear();
             in.userBase.clear();
         },
         "线路密码不可为空"},
        {[](PreviewInputs& in) { in.userBase.clear(); }, "线路用户名不可为空"},
        {[](PreviewInputs& in) { in.userBase = "a/b"; }, "线路用户名不可含有/字符"},
        {[](PreviewInputs& in) { in.projectCount = 0; }, "项目列表为空，请先配置绑定项目！"},
        {[](PreviewInputs& in) { in.serverItemCount = 1; },
         "线路服务器配置为空，请刷新配置或前往线路服务器配置界面新增服务器"},
        {[](PreviewInputs& in) { in.countText = "0"; }, "生成数量不能为0"},
        {[](PreviewInputs& in) { in.countText = "abc"; }, "生成数量不能为0"},
        {[](PreviewInputs& in) { in.countText = "-3"; }, "生成数量不能为0"},
        {[](PreviewInputs& in) { in.countText = "99999999999"; }, "生成数量不能大于2147483647"},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh copy, so no case inherits the fault of the one before.
        PreviewInputs inputs = good;
        c.change(inputs);
        EXPECT_EQ(CheckPreviewInputs(inputs).value_or("<none>"), c.message);
    }
    EXPECT_FALSE(CheckPreviewInputs(good).has_value());
}

TEST(PreviewChecks, LeadingInteger) {
    // Reading stops at the first character that is no digit, which lets " 7天" count as 7, and a
    // number too large for 32 bits ends at the limit.
    const std::pair<const char*, int32_t> cases[] = {
        {"30", 30}, {" 7天", 7}, {"-1", -1}, {"", 0}, {"x1", 0}, {"99999999999", INT32_MAX}, {"+5", 5}};
    for (const auto& [text, value] : cases) EXPECT_EQ(LeadingInteger(text), value) << text;
}

TEST(SegmentKeys, BuiltFromTheCheckedOctets) {
    // The dot after each octet keeps keys apart: without it 1.23 and 12.3 would both read "123".
    // An address without four octets gives no key.
    EXPECT_EQ(SegmentKey("10.1.2.3", true, true, false), "10.1.");
    EXPECT_EQ(SegmentKey("10.1.2.3", false, true, false), "1.");
    EXPECT_EQ(SegmentKey("10.1.2.3", true, true, true), "10.1.2.");
    EXPECT_EQ(SegmentKey("10.1.2.3", false, false, false), "");
    EXPECT_EQ(SegmentKey("10.1.2", true, true, true), "");
    EXPECT_EQ(SegmentKey("", true, false, false), "");
}

TEST(PreviewSelection, SegmentChecks) {
    auto settings = Settings(5);
    settings.segmentA = settings.segmentB = true;
    // Both IPs have the key "10.1.", so the second is passed over although five rows were asked
    // for.
    EXPECT_EQ(Select(settings, {Server("n1", {"10.1.2.3", "10.1.9.9"})}).size(), 1u);
    EXPECT_EQ(Select(settings, {Server("n1", {"1.23.4.5", "12.3.4.5"})}).size(), 2u);
    settings.segmentA = settings.segmentB = false;
    settings.segmentC = true;
    // With only the third octet checked the keys are "2." and "9.", so both IPs stay.
    EXPECT_EQ(Select(settings, {Server("n1", {"10.1.2.3", "10.1.9.9"})}).size(), 2u);
}

TEST(PreviewSelection, AnIpIsSoldOncePerProject) {
    const std::vector servers{Server("n1", {"198.18.0.1", "198.18.0.2"})};
    overview::IpProjectSet sold{overview::IpProjectKey("198.18.0.1/1080", "原神")};
    for (int run = 0; run < 10; ++run) {
        EXPECT_EQ(Ips(Select(Settings(2), servers, sold)), std::set<std::string>{"198.18.0.2"});
    }
    auto other = Settings(2);
    other.project = "王者荣耀";
    EXPECT_EQ(Ips(Select(other, servers, sold)), (std::set<std::string>{"198.18.0.1", "198.18.0.2"}));
    // The selection adds its own keys: a second preview against the same set proposes nothing new.
    RandomSource random;
    overview::IpProjectSet keys;
    // Five rows are wanted, but the two IPs are the limit; their keys stay in the set and leave
    // nothing for the next call.
    EXPECT_EQ(SelectPreviewRows(Settings(5), servers, keys, random).size(), 2u);
    EXPECT_TRUE(SelectPreviewRows(Settings(5), servers, keys, random).empty());
}

TEST(PreviewSelection, ColumnsPortsRangeAndSuffix) {
    const std::vector servers{Server("n1", {"198.18.0.1"}), Server("n2", {"198.18.2.1", "198.18.2.2"})};
    auto settings = Settings(1);
    settings.rangeNode = "n1";
    EXPECT_EQ(Select(settings, servers), (std::vector<PreviewRow>{{"198.18.0.1/1080/qmesh/pw/30天", "n1"}}));
    settings.lineType = protocol::LineType::Http;
    EXPECT_EQ(Select(settings, servers)[0].lineText, "198.18.0.1/9191/qmesh/pw/30天");

    settings = Settings(10);
    settings.rangeNode = "n2";
    settings.randomSuffix = true;
    const auto rows = Select(settings, servers);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.nodeName, "n2");
        // Ten characters from the user's start are "qmesh" and five of suffix. The search begins
        // at index 5, and a shorter suffix would let the "/" in and fail.
        const std::string user = row.lineText.substr(row.lineText.find("/qmesh") + 1, 10);
        EXPECT_EQ(user.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 5), std::string::npos) << user;
    }
}

TEST(PreviewSelection, HandPickedIpsOnly) {
    const std::vector servers{Server("n1", {"198.18.0.1", "198.18.0.2"}), Server("n2", {"198.18.2.1"})};
    auto settings = Settings(5);
    settings.handPicked = true;
    settings.handPickedIps = {"198.18.2.1", "198.18.0.2"};
    EXPECT_EQ(Ips(Select(settings, servers)), (std::set<std::string>{"198.18.0.2", "198.18.2.1"}));
    // A checked root without checked children: the flag with an empty set.
    const CheckedCandidates checked = ReadCheckedCandidates({{"10.0.0.9:8080&n1", true}, {"198.18.0.1", false}});
    EXPECT_TRUE(checked.any);
    EXPECT_TRUE(checked.ips.empty());
    // The flag with an empty set must mean that nothing is picked. Read as no restriction, it
    // would offer IPs the operator never chose.
    settings.handPickedIps = checked.ips;
    EXPECT_TRUE(Select(settings, servers).empty());
    // A reverse search limited to position 0 can match only there, so this tests how the message
    // begins.
    EXPECT_EQ(PreviewOutcomeMessage(5, 0).rfind("无符合条件的线路，请调整生成条件！\r\n\r\n请检查以下原因\r\n1.", 0),
              0u);
}

TEST(PreviewSelection, ShortPreviewNamesWantedAndRealCount) {
    const auto rows = Select(Settings(5), {Server("n1", {"198.18.0.1", "198.18.0.2", "198.18.0.3"})});
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(PreviewOutcomeMessage(5, 3),
              "预览的线路不足，请调整生成条件！设定 5 /实际 3\r\n\r\n请检查以下原因\r\n"
              "1.已查询详细线路，但是却没有勾选详细线路，不需要点选线路请点击清空！\r\n"
              "2.选择的服务器范围内，已经无合适线路(同一项目只会被生成一次)，请定期清理过期线路释放线路\r\n"
              "3.修改检查ABC段的检查设置（同段IP将会被跳过）\r\n");
    EXPECT_EQ(PreviewOutcomeMessage(3, 3), "");
}

TEST(CandidateTree, RootsOfTheRange) {
    const std::vector records{Server("n1", {"198.18.0.1"}), Server("n2", {""}), Server("n1", {"9.9.9.9"})};
    const std::vector<std::string> items{"所有服务器", "10.0.0.9:8080&n1", "10.0.0.9:8080&n2", "bad",
                                         "x&n3",       "10.0.0.9:8080&n1"};
    // Index 0 stands for the whole range. "bad" has no node name and "x&n3" no record, so three of
    // the five entries behind it remain.
    const auto all = BuildCandidateTree(items, 0, records);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (CandidateServer{"10.0.0.9:8080&n1", {"198.18.0.1"}}));
    EXPECT_EQ(all[1], (CandidateServer{"10.0.0.9:8080&n2", {""}}));
    EXPECT_EQ(all[2], all[0]);  // the same node name twice: the first record both times
    // The index counts the items of the list, not the servers of the tree: item 2 is all[1].
    EXPECT_EQ(BuildCandidateTree(items, 2, records), std::vector<CandidateServer>{all[1]});
    EXPECT_TRUE(BuildCandidateTree(items, -1, records).empty());
    // Item 3 is "bad", so the choice is within the list but gives no server.
    EXPECT_TRUE(BuildCandidateTree(items, 3, records).empty());
}

TEST(RandomText, AlphabetsAndDraws) {
    // With no class chosen the digits step in, so a draw does not face an empty alphabet.
    EXPECT_EQ(RandomAlphabet(0), "0123456789");
    EXPECT_EQ(RandomAlphabet(kDigits | kLower | kUpper).size(), 62u);
    const std::string symbols = RandomAlphabet(kSymbols);
    // Printable ASCII has 95 characters; without the 62 letters and digits 33 are left, the blank
    // among them.
    EXPECT_EQ(symbols.size(), 33u);
    EXPECT_EQ(symbols.front(), ' ');
    EXPECT_EQ(symbols.back(), '~');
    RandomSource random;
    std::set<std::string> seen;
    // Five characters out of 36 give about 60 million texts, so repeats among 200 draws are rare;
    // the limit of 190 still allows for a few.
    for (int i = 0; i < 200; ++i) {
        const std::string text = random.Text(5, kDigits | kLower);
        EXPECT_EQ(text.find_first_not_of(RandomAlphabet(kDigits | kLower)), std::string::npos);
        seen.insert(text);
    }
    EXPECT_GT(seen.size(), 190u);  // drawn in the same instant, the suffixes still differ
}

TEST(PreviewCostLine, ChargeAgainstBalance) {
    const std::vector servers{Server("n1", {}, 1.5), Server("n2", {}, 2.0)};
    // Ten days at 1.5 and at 2.0 make 15 + 20 = 35. The row whose server is gone adds nothing to
    // the total and is counted as unpriced.
    const PreviewCost cost = CostOfRows({{"a", "n1"}, {"b", "n2"}, {"c", "gone"}}, servers, 10);
    EXPECT_DOUBLE_EQ(cost.total, 35.0);
    EXPECT_EQ(cost.unpriced, 1);
    bool exceeds = false;
    EXPECT_EQ(CostLineText(cost, 12.5, &exceeds),
              "预计扣费：35.00 元（3 条线路），另有 1 条线路的服务器价格未知，当前余额：12.50 元。"
              "余额不足，超出部分的线路将生成失败");
    EXPECT_TRUE(exceeds);
    EXPECT_EQ(CostLineText({20.0, 2, 0}, 100.0, &exceeds), "预计扣费：20.00 元（2 条线路），当前余额：100.00 元");
    EXPECT_FALSE(exceeds);
    // A negative balance stands for a failed query and is shown as such, not as an amount.
    EXPECT_EQ(CostLineText({20.0, 2, 0}, -1.0, &exceeds), "预计扣费：20.00 元（2 条线路），当前余额：查询失败");
    // Submitted: the balance is what the charge left, no longer compared with it.
    EXPECT_EQ(CostLineText({20.0, 2, 0}, 5.0, &exceeds, true), "预计扣费：20.00 元（2 条线路），当前余额：5.00 元");
    EXPECT_FALSE(exceeds);
}

}  // namespace
