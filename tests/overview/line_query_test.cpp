/*
 * Checks which line records a query keeps. A LineFilter is made by one of four factories (all,
 * expired, expiring, search) and then asked about one record at a time through Passes, while
 * FilterLines runs it over a list and returns row indexes. Time limits are worked out before the
 * filter is made, so every record is judged against the same moment. HasSearchCondition tells
 * whether a search says anything at all.
 */
#include "overview/line_query.h"

#include <gtest/gtest.h>

#include "support/date_time.h"

using namespace qmesh::overview;
using qmesh::support::OleDateFromCivil;

namespace {

// A plain enabled line that the tests alter field by field, so a changed verdict can be traced to
// the field just set.
LineRecord Line(std::string user) {
    LineRecord r;
    r.server = "10.0.0.1:9000&hk1";
    r.user = std::move(user);
    r.password = "Secret9";
    r.enabled = "真";
    r.protocol = "1";
    r.maxConnections = "-1";
    r.upKbps = "100";
    r.downKbps = "200";
    r.remark = "老客户VIP";
    r.pickupCode = "CODE1";
    r.address = "1.2.3.4/1080";
    r.project = "游戏A";
    r.createdAt = "2025-03-01 08:00:00";
    r.creator = "admin";
    r.expiresAt = "2025-04-01 08:00:00";
    return r;
}

}  // namespace

TEST(LineQuery, AllLinesPassesEveryLine) {
    // Disabled, of an unknown type and with an unreadable expiry: each field has a value that a
    // filter looking at it could stumble over.
    LineRecord odd = Line("x");
    odd.enabled = "假";
    odd.protocol = "7";
    odd.expiresAt = "garbage";
    EXPECT_TRUE(LineFilter::AllLines().Passes(odd));
    EXPECT_EQ(LineFilter::AllLines().Kind(), LineQueryKind::AllLines);
}

TEST(LineQuery, ExpiredLinesAtTheThresholdAreListedDisabledOnesNever) {
    const double now = OleDateFromCivil({2025, 3, 7, 12, 0, 0});
    struct Case {
        const char* days;
        const char* enabled;
        const char* expiresAt;
        bool listed;
    };
    // The threshold is the present moment minus the leading integer of `days`: "2" gives March 5
    // 12:00:00, and a line expiring then or earlier is listed. "-1" moves the threshold a day
    // ahead, to March 8.
    const Case cases[] = {
        {"0", "真", "2025-03-07 12:00:00", true},  // exactly at the threshold
        {"0", "真", "2025-03-07 12:00:01", false},
        {"0", "真", "2025-03-07 11:59:59", true},
        {"0", "假", "2025-03-07 12:00:00", false},
        {"0", "假", "2020-01-01 00:00:00", false},
        {"2", "真", "2025-03-05 12:00:00", true},
        {"2", "真", "2025-03-05 12:00:01", false},
        {"2天", "真", "2025-03-05 12:00:00", true},
        {"abc", "真", "2025-03-07 12:00:00", true},  // no number: 0 days
        {"-1", "真", "2025-03-08 12:00:00", true},
        {"99999999999999999999", "真", "2025-03-07 12:00:00", false},  // held at the earliest date
        {"0", "?", "2025-03-01 00:00:00", true},                       // only "假" drops a line
        {"0", "真", "不会过期", true},  // an expiry that does not convert counts as long past
    };
    for (const Case& c : cases) {
        LineRecord line = Line("u");
        line.enabled = c.enabled;
        line.expiresAt = c.expiresAt;
        // The day count ends here: the filter receives only the resulting moment and compares
        // expiries with it.
        const LineFilter filter = LineFilter::ExpiredLines(ExpiryThreshold(now, c.days));
        EXPECT_EQ(filter.Passes(line), c.listed) << c.days << " " << c.enabled << " " << c.expiresAt;
    }
}

TEST(LineQuery, ExpiringLinesAreThoseOfTheWindowEnabledOrNot) {
    // The window runs from just after March 7 12:00:00 up to and including March 8 12:00:00, hence
    // the one-second step to the last check.
    const LineFilter filter = LineFilter::ExpiringLines(ExpiryWindow(OleDateFromCivil({2025, 3, 7, 12, 0, 0}), 1));
    EXPECT_EQ(filter.Kind(), LineQueryKind::ExpiringLines);
    LineRecord line = Line("x");
    line.expiresAt = "2025-03-08 12:00:00";
    EXPECT_TRUE(filter.Passes(line));
    line.enabled = "假";  // unlike the expired lines: a disabled line still expires and may be renewed
    EXPECT_TRUE(filter.Passes(line));
    line.expiresAt = "2025-03-08 12:00:01";
    EXPECT_FALSE(filter.Passes(line));
}

TEST(LineQuery, SearchConditionsExactAndFuzzy) {
    // Names the condition and the record field that a case fills; the switch below turns it into
    // the pair of members.
    enum Field { User, Password, Remark, Project, Creator, PickupCode };
    struct Case {
        Field field;
        const char* wanted;
        bool fuzzy;
        const char* value;
        bool found;
    };
    // The fields follow different rules. A fuzzy user match ignores case and holds when either
    // text contains the other, so "ab" finds both "abc" and "a". A fuzzy password also ignores
    // case, while remark and project keep it. Creator and pickup code are compared exactly even
    // when fuzzy is set: "adm" does not find "admin". Without fuzzy, texts must be equal in case
    // as well.
    const Case cases[] = {
        {User, "ab", false, "abc", false},
        {User, "ab", true, "abc", true},
        {User, "ab", true, "AB", true},
        {User, "ab", true, "a", true},
        {User, "ab", true, "xyz", false},
        {User, "ab", false, "ab", true},
        {User, "ab", false, "AB", false},
        {User, "ab", true, "", true},  // the empty text is in every text
        {Password, "SECRET", true, "xsecret9", true},
        {Password, "SECRET", false, "secret", false},
        {Remark, "VIP", true, "老客户VIP", true},
        {Remark, "vip", true, "老客户VIP", false},
        {Remark, "VIP", false, "老客户VIP", false},
        {Project, "游戏", true, "游戏A", true},
        {Project, "游戏A", false, "游戏A", true},
        {Project, "Game", true, "game", false},
        {Creator, "adm", true, "admin", false},
        {Creator, "admin", false, "admin", true},
        {PickupCode, "CODE", true, "CODE1", false},
        {PickupCode, "CODE1", false, "CODE1", true},
    };
    for (const Case& c : cases) {
        // Made anew for each case: a condition left over from the previous one would also have to
        // hold. The conditions left empty restrict nothing.
        SearchConditions conditions;
        conditions.fuzzy = c.fuzzy;
        LineRecord line = Line("u");
        // Writes both sides of one comparison through references, so a single table of cases
        // serves all six fields.
        auto set = [&](std::string& condition, std::string& field) {
            condition = c.wanted;
            field = c.value;
        };
        switch (c.field) {
            case User:
                set(conditions.user, line.user);
                break;
            case Password:
                set(conditions.password, line.password);
                break;
            case Remark:
                set(conditions.remark, line.remark);
                break;
            case Project:
                set(conditions.project, line.project);
                break;
            case Creator:
                set(conditions.creator, line.creator);
                break;
            case PickupCode:
                set(conditions.pickupCode, line.pickupCode);
                break;
        }
        EXPECT_EQ(LineFilter::Search(conditions).Passes(line), c.found)
            << c.field << " " << c.wanted << " fuzzy " << c.fuzzy << " in " << c.value;
    }
}

TEST(LineQuery, SearchByLineTypeAndEveryConditionMustHold) {
    SearchConditions http;
    // The base record has protocol "1", so it fails until the protocol is changed to 2.
    http.lineType = 2;
    LineRecord line = Line("abc");
    EXPECT_FALSE(LineFilter::Search(http).Passes(line));
    line.protocol = "2";
    EXPECT_TRUE(LineFilter::Search(http).Passes(line));
    line.protocol = "02";  // the integer value counts
    EXPECT_TRUE(LineFilter::Search(http).Passes(line));

    // The user matches and the remark does not, so one failed condition is enough to drop the
    // line. The protocol is still "02" here but plays no part, as no line type is set.
    SearchConditions both;
    both.user = "abc";
    both.remark = "other";
    EXPECT_FALSE(LineFilter::Search(both).Passes(line));
    both.remark = "老客户VIP";
    EXPECT_TRUE(LineFilter::Search(both).Passes(line));
    EXPECT_TRUE(LineFilter::Search(SearchConditions{}).Passes(line));  // nothing set: the server alone decides
}

TEST(LineQuery, FilterLinesGivesThePassingRowsInOrder) {
    std::vector<LineRecord> records = {Line("abc"), Line("x"), Line("ADB"), Line("AB")};
    SearchConditions conditions;
    conditions.user = "ab";
    conditions.fuzzy = true;
    // "abc" contains "ab", and "AB" does once case is ignored. "ADB" has both letters but not side
    // by side, so rows 0 and 3 remain. The results are indexes into `records`, not copies of the
    // rows.
    EXPECT_EQ(FilterLines(records, LineFilter::Search(conditions)), (std::vector<size_t>{0, 3}));
    EXPECT_EQ(FilterLines(records, LineFilter::AllLines()), (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_TRUE(FilterLines({}, LineFilter::AllLines()).empty());
}

TEST(LineQuery, ASearchNeedsOneCondition) {
    // The two numbers are conditions kept outside SearchConditions; zero means not set, and either
    // one alone is enough.
    EXPECT_FALSE(HasSearchCondition({}, 0, 0));
    EXPECT_TRUE(HasSearchCondition({}, 1, 0));  // the server alone is a condition
    EXPECT_TRUE(HasSearchCondition({}, 0, 2));
    SearchConditions c;
    c.fuzzy = true;
    EXPECT_FALSE(HasSearchCondition(c, 0, 0));  // the fuzzy flag is no condition
    // Each member is set alone in a fresh object, so leaving one of them out of the check cannot
    // be hidden by another.
    for (auto field : {&SearchConditions::user, &SearchConditions::password, &SearchConditions::remark,
                       &SearchConditions::pickupCode, &SearchConditions::creator}) {
        SearchConditions one;
        one.*field = "x";
        EXPECT_TRUE(HasSearchCondition(one, 0, 0));
    }
    SearchConditions type;
    type.lineType = 1;
    EXPECT_TRUE(HasSearchCondition(type, 0, 0));
    // The texts are pinned word for word, so a change of wording has to be made here too.
    EXPECT_EQ(kNoConditionMessage, "好歹设置一个条件吧...");
    EXPECT_EQ(kNoConditionTitle, "参数不足");
}
