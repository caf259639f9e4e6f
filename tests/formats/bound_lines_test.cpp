/*
 * Checks the text form of bound lines in both directions, and the readable details text that
 * embeds it. Building and parsing are tested as a pair, so the separators "|", ":" and CR LF must
 * change on both sides together. The details tests feed built lines into a PickupCodeDetails and
 * compare the resulting text, including what is left out.
 */
#include "formats/bound_lines.h"

#include <gtest/gtest.h>

#include "formats/pickup_code_details.h"
#include "support/date_time.h"

using namespace qmesh::formats;

namespace {
// The first field joins a server address and a node name with "&"; BoundLineNodeName takes the
// name out again.
const BoundLine kLine1{"10.0.0.1:9000&hk1", "1.1.1.1", "1080", "u1", "p1"};
const BoundLine kLine2{"10.0.0.2:9000&jp2", "2.2.2.2", "8080", "u2", "p2"};
}  // namespace

TEST(BoundLines, BuildsOneLinePerBoundLineEachEndingInCrLf) {
    EXPECT_EQ(BoundLineText(kLine1), "10.0.0.1:9000&hk1|1.1.1.1:1080:u1:p1\r\n");
    EXPECT_EQ(BuildBoundLinesText({kLine1, kLine2}),
              "10.0.0.1:9000&hk1|1.1.1.1:1080:u1:p1\r\n10.0.0.2:9000&jp2|2.2.2.2:8080:u2:p2\r\n");
}

TEST(BoundLines, ParseRoundTripsAndCountsLines) {
    const BoundLines parsed = ParseBoundLines(BuildBoundLinesText({kLine1, kLine2}));
    EXPECT_EQ(parsed.total, 2u);  // the "\r\n" after the last line adds no line
    EXPECT_EQ(parsed.lines, (std::vector<BoundLine>{kLine1, kLine2}));
}

TEST(BoundLines, MalformedLinesAreLeftOutButCounted) {
    // Five bad lines stand between two good ones, so the total is 7 while 2 are parsed. The last
    // good line shows that parsing goes on after a bad one.
    const std::string text = BoundLineText(kLine1) +
                             "s&n|1.1.1.1:1080:u1\r\n"     // three address parts
                             "s&n|1.1.1.1:1080:u:p:x\r\n"  // five
                             "s&n1.1.1.1:1080:u:p\r\n"     // no "|"
                             "a|b|1.1.1.1:1:u:p\r\n"       // two "|"
                             "\r\n" +                      // empty line
                             BoundLineText(kLine2);
    const BoundLines parsed = ParseBoundLines(text);
    EXPECT_EQ(parsed.total, 7u);
    EXPECT_EQ(parsed.lines, (std::vector<BoundLine>{kLine1, kLine2}));
    // A code without bound lines has a total of 0.
    EXPECT_EQ(ParseBoundLines("").total, 0u);
    EXPECT_TRUE(ParseBoundLines("").lines.empty());
}

TEST(BoundLines, NodeNameNeedsExactlyTwoAmpersandParts) {
    EXPECT_EQ(BoundLineNodeName("10.0.0.1:9000&hk1"), "hk1");
    // An empty part in front counts, an empty one at the end does not: "&hk1" has two parts, "a&"
    // only one.
    EXPECT_EQ(BoundLineNodeName("&hk1"), "hk1");
    EXPECT_FALSE(BoundLineNodeName("hk1").has_value());
    EXPECT_FALSE(BoundLineNodeName("a&b&c").has_value());
    EXPECT_FALSE(BoundLineNodeName("a&").has_value());  // a trailing separator yields no empty part
}

TEST(CodeDetailsText, NotPickedUpShowsEightLines) {
    PickupCodeDetails d;
    d.creator = "admin";
    d.protocol = 1;
    d.codeExpiresAt = qmesh::support::OleDateFromCivil({2025, 4, 6, 0, 0, 0});
    d.lineDays = 30;
    d.project = "游戏A";
    d.createdAt = qmesh::support::OleDateFromCivil({2025, 3, 7, 9, 5, 0});
    d.pickedUpAt = d.createdAt;  // not shown while not picked up
    d.pickedUpBy = "nobody";
    // The broken line in the middle must vanish from the details without hiding the line after it.
    d.boundLines = BoundLineText(kLine1) + "broken line\r\n" + BoundLineText(kLine2);
    EXPECT_EQ(BuildCodeDetailsText(d),
              "生成用户：admin\r\n"
              "线路协议：sock5\r\n"
              "提货码到期时间：2025年4月6日\r\n"
              "线路有效时间：30天\r\n"
              "绑定项目：游戏A\r\n"
              "提货码生成时间：2025年3月7日9时5分\r\n"
              "已被提取：假\r\n"
              "提取失败：假\r\n"
              "\r\n\r\n线路信息：\r\n\r\n"
              "【服务器信息:10.0.0.1:9000&hk1】\r\n1.1.1.1/1080/u1/p1\r\n\r\n"
              "【服务器信息:10.0.0.2:9000&jp2】\r\n2.2.2.2/8080/u2/p2\r\n\r\n");
}

TEST(CodeDetailsText, PickedUpShowsTenLinesAndHttpForOtherProtocols) {
    PickupCodeDetails d;
    d.protocol = 2;
    // This flag brings in the time and user of the pickup, the two lines missing from the eight
    // above.
    d.pickedUp = true;
    d.pickupFailed = true;
    // The zero minutes have to appear here, because seconds follow them: 21:00:07 becomes
    // "21时0分7秒".
    d.pickedUpAt = qmesh::support::OleDateFromCivil({2025, 3, 8, 21, 0, 7});
    d.pickedUpBy = "buyer";
    const std::string text = BuildCodeDetailsText(d);
    EXPECT_NE(text.find("线路协议：http\r\n"), std::string::npos);
    EXPECT_NE(text.find("已被提取：真\r\n提取失败：真\r\n提取时间：2025年3月8日21时0分7秒\r\n提取用户：buyer\r\n"
                        "\r\n\r\n线路信息：\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("线路信息：\r\n\r\n"));  // no bound lines
}
