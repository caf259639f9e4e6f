/*
 * Checks GBK conversion on a short mixed text and on broken input, and the rule by which text is
 * split at a separator.
 */
#include "support/text.h"

#include <gtest/gtest.h>

using namespace qmesh::support;

TEST(GbkText, RoundTripsChineseAndAscii) {
    const std::string utf8 = "登陆失效 abc 通讯_用户登陆：全角";
    std::string gbk = Utf8ToGbk(utf8);
    // Eight bytes are the first four characters, at two bytes each.
    EXPECT_EQ(gbk.substr(0, 8), "\xB5\xC7\xC2\xBD\xCA\xA7\xD0\xA7");  // 登陆失效 in GBK
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(GbkText, InvalidBytesAreMarkedNotDropped) {
    // A lone lead byte in the middle and at the end: each becomes U+FFFD, the rest survives.
    EXPECT_EQ(GbkToUtf8("a\x81 b"), "a\xEF\xBF\xBD b");
    EXPECT_EQ(GbkToUtf8("ab\xB5"), "ab\xEF\xBF\xBD");
}

// An empty part at the end is dropped, those at the start or in the middle are kept, and at least
// one part comes back. "a&_&&_&b&_&" splits into "a", "", "b" and a last empty part that goes; "|"
// keeps one of its two.
TEST(SplitText, FollowsTheSplitRule) {
    struct Case {
        std::string text, sep;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", "|", {""}},
        {"a", "|", {"a"}},
        {"a|b", "|", {"a", "b"}},
        {"a|b|", "|", {"a", "b"}},
        {"|a", "|", {"", "a"}},
        {"a||b", "|", {"a", "", "b"}},
        {"|", "|", {""}},
        {"a&_&&_&b&_&", "&_&", {"a", "", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitTextCopy(c.text, c.sep), c.parts) << "text: " << c.text;
}
