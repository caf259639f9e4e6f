/*
 * Settles how a project list is read, checked before saving and built: one project per line, its
 * name and programs parted by a full-width colon. Reading passes over lines it cannot use, whereas
 * the save check stops at the first one and gives its number.
 */
#include "formats/project_list.h"

#include <gtest/gtest.h>

using namespace qmesh::formats;

TEST(ProjectList, ParsesNamesBeforeTheFirstFullWidthColon) {
    // The ASCII colon does not split, so that line is dropped like the one with no colon at all;
    // so is the line whose name is empty.
    const auto entries = ParseProjectList(
        "游戏A：a.exe,b.exe\r\n\r\n游戏B：c.exe\r\n坏行\r\n：无名\r\nASCII:x.exe\r\n"
        "游戏A：d.exe：e\r\n");
    const std::vector<ProjectEntry> expected = {
        {"游戏A", "a.exe,b.exe"},
        {"游戏B", "c.exe"},
        {"游戏A", "d.exe：e"},  // duplicates are kept; only the first colon splits
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(ProjectNames("游戏A：a.exe\r\n游戏B："), (std::vector<std::string>{"游戏A", "游戏B"}));
    EXPECT_TRUE(ParseProjectList("").empty());
}

TEST(ProjectList, SaveCheckNamesTheFirstBadLine) {
    struct Case {
        std::string text;
        bool ok;
        int badLine;
        std::string normalized;
    };
    // Line numbers start at 1 and count blank lines, hence 3 for the text that opens with two of
    // them. A passing text comes back without blank lines and with CRLF after its last line, a
    // failing one as an empty text.
    const Case cases[] = {
        {"A：a.exe\r\n\r\nB：b.exe", true, 0, "A：a.exe\r\nB：b.exe\r\n"},
        {"A：a.exe\r\nB：b.exe\r\n", true, 0, "A：a.exe\r\nB：b.exe\r\n"},
        {"", true, 0, ""},
        {"\r\n\r\n", true, 0, ""},
        {"A：a.exe\r\nB:b.exe", false, 2, ""},
        {"\r\n\r\nA:a.exe\r\nB", false, 3, ""},
        {"：only", true, 0, "：only\r\n"},
    };
    for (const auto& c : cases) {
        const ProjectListCheck check = CheckProjectListText(c.text);
        EXPECT_EQ(check.ok, c.ok) << c.text;
        EXPECT_EQ(check.badLine, c.badLine) << c.text;
        EXPECT_EQ(check.normalized, c.normalized) << c.text;
    }
}

TEST(ProjectList, BuildParseRoundTrip) {
    const std::vector<ProjectEntry> entries = {{"游戏A", "a.exe,b.exe"}, {"游戏B", ""}};
    const std::string text = BuildProjectList(entries);
    EXPECT_EQ(text, "游戏A：a.exe,b.exe\r\n游戏B：\r\n");
    EXPECT_EQ(ParseProjectList(text), entries);
    EXPECT_TRUE(CheckProjectListText(text).ok);
    EXPECT_EQ(CheckProjectListText(text).normalized, text);
}
