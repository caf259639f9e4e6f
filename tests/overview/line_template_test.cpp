// Copy templates: every placeholder, literal braces, and the errors that name what is wrong.
#include <gtest/gtest.h>

#include "overview/line_template.h"

namespace qmesh::overview {
namespace {

// The password holds a colon, the separator of the default template, to show that values are
// inserted as they are, without escaping.
formats::LineRecord Line() {
    formats::LineRecord r;
    r.server = "10.0.0.1:8080&node1";
    r.user = "buyer1";
    r.password = "pw:1";
    r.enabled = "真";
    r.protocol = "1";
    r.remark = "老客户";
    r.address = "198.18.0.1/20001";
    r.expiresAt = "2025-03-07 09:05:00";
    return r;
}

// When parsing fails, the check reports the offending part and the empty result avoids reading a
// template that does not exist.
std::string Format(std::string_view text, const formats::LineRecord& record = Line()) {
    LineTemplateError error;
    const auto parsed = ParseLineTemplate(text, &error);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << error.part;
    return parsed ? FormatLine(*parsed, record) : std::string();
}

TEST(LineTemplate, Placeholders) {
    EXPECT_EQ(Format(kDefaultLineTemplate), "socks5://buyer1:pw:1@198.18.0.1:20001");
    EXPECT_EQ(Format("{ip}|{port}|{user}|{password}|{expires}|{server}|{remark}"),
              "198.18.0.1|20001|buyer1|pw:1|2025-03-07 09:05:00|node1|老客户");
    // Read from the left: "{{" gives a brace, "{user}" the value, and "}}" the closing brace. With
    // only two braces, "{{ip}}" holds no placeholder at all.
    EXPECT_EQ(Format("{{{user}}}"), "{buyer1}");
    EXPECT_EQ(Format("{{ip}}"), "{ip}");
}

TEST(LineTemplate, FieldsOfOddRecords) {
    formats::LineRecord r = Line();
    r.protocol = "2";
    r.address = "198.18.0.1";  // no "/": no port
    r.server = "node9";        // no "&": the whole text
    r.expiresAt = "not a date";
    // An expiry that does not convert is written as the zero date, not copied or left blank.
    EXPECT_EQ(Format("{protocol} {ip} [{port}] {server} {expires}", r), "http 198.18.0.1 [] node9 1899-12-30 00:00:00");
    r.protocol = "7";
    // A protocol without a name of its own is written as it stands in the record.
    EXPECT_EQ(Format("{protocol}", r), "7");
    EXPECT_EQ(Format(""), "");
    // A single closing brace outside a placeholder is plain text, not an error.
    EXPECT_EQ(Format("plain } text"), "plain } text");
}

TEST(LineTemplate, ErrorsNameTheProblem) {
    struct Case {
        const char* text;
        const char* part;
        bool open;
    } cases[] = {
        {"{user}:{pass}", "{pass}", false},
        {"{IP}", "{IP}", false},
        {"{}", "{}", false},
        {"{{{ user}", "{ user}", false},
        {"{user}@{ip", "{ip", true},
    };
    // `part` quotes the placeholder with its braces. Names are matched with their case and blanks,
    // so "{IP}" and "{ user}" are unknown. `open` is true only for the case whose closing brace
    // never comes.
    for (const Case& c : cases) {
        LineTemplateError error;
        EXPECT_FALSE(ParseLineTemplate(c.text, &error).has_value()) << c.text;
        EXPECT_EQ(error.part, c.part) << c.text;
        EXPECT_EQ(error.open, c.open) << c.text;
    }
}

}  // namespace
}  // namespace qmesh::overview
