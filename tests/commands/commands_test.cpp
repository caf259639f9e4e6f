/*
 * Tests the command functions without a network, on a sender that returns prepared bytes and
 * records what it was given. One table looks at the way in: an answer is queued, the command reads
 * it, and the outcome is printed as short text for comparison. Another looks at the way out: the
 * items and the wait that a command hands to the sender. The last test covers the permission list,
 * which needs no sender. Each row gets a sender of its own, so no answer or recorded request leaks
 * into the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "commands/account.h"
#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "commands/projects.h"
#include "commands/scripted_sender.h"
#include "commands/servers.h"
#include "commands/vouchers.h"
#include "link/frames.h"
#include "support/text.h"

using namespace qmesh;
using namespace qmesh::commands;
using qmesh::testing::ScriptedSender;

namespace {

// These helpers build the bytes of an answer or of an expected request. Literals in the source are
// UTF-8, so text has to pass through Text or Gbk before it stands for what travels on the wire.
link::Bytes Int(int32_t v) { return link::IntItem(v); }
link::Bytes Text(std::string_view utf8) { return link::TextItem(utf8); }
link::Bytes List(const link::ItemList& items) { return link::SerializeItems(items); }
link::Bytes Gbk(std::string_view utf8) { return support::Utf8ToGbk(utf8); }

// One scripted answer and what the command makes of it, printed as a short text.
struct AnswerCase {
    const char* name;
    link::Bytes answer;
    // Returns text so that commands with quite different result types fit into one table.
    std::function<std::string(ScriptedSender&)> call;
    std::string expected;
};

std::string Show(int32_t v) { return std::to_string(v); }
std::string Show(bool v) { return v ? "true" : "false"; }
std::string Show(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
// A result shows the server's code, or "none" when there was no answer; one with a real shows the real on a
// success.
template <class Code, class T>
std::string Show(const Result<Code, T>& r) {
    // Having no answer is kept apart from every code, so "none" can never be mistaken for a 0 sent
    // by the server.
    return r.Answered() ? Show(r.Number()) : "none";
}
// Overload resolution prefers this more specialized form for results that hold a real. It shows
// the value on a success and the code otherwise, so a balance row can expect either 12.25 or -4.
template <class Code>
std::string Show(const Result<Code, double>& r) {
    return r.Ok() ? Show(r.value) : r.Answered() ? Show(r.Number()) : "none";
}

const double kClock = 45723.5;  // 2025-03-07 12:00

// The separator goes only between parts, so three parts hold two of them. The parts are joined as
// they stand, which means the caller must encode text first, and the whole is compressed as one
// frame.
link::Bytes ServerArray(const std::vector<std::string>& parts) {
    std::string plain;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) plain += Gbk("&分割分割分割&");
        plain += parts[i];
    }
    return link::CompressFrame(plain);
}

// A compression frame whose header states `stated` bytes.
link::Bytes Stating(size_t stated) {
    // Overwrites the four bytes at offset 4 of a valid small frame. The frame claims a huge size
    // without holding the data, so the limit can be tested without the memory it speaks of.
    link::Bytes frame = link::CompressFrame("x");
    frame.replace(4, 4, link::IntItem(static_cast<int32_t>(stated)));
    return frame;
}

// Prints the text on a success and the reason on a failure, because several rows must tell apart
// why a listing did not open.
std::string LinesOutcome(ScriptedSender& sender) {
    const auto a = GetLines(sender, "");
    return Show(a.Ok()) + " " + (a.Ok() ? a.value : a.reason);
}

TEST(CommandAnswers, AreReadByTheirShapeAndSpecialBytes) {
    // One server record, its fields split by *#*#&. The third field holds two addresses split by a
    // bar, which is why a row below expects node1/2.
    const std::string listing =
        "10.0.0.1:9000*#*#&node1*#*#&1.1.1.1|2.2.2.2*#*#&1.5*#*#&-1*#*#&-1*#*#&-1*#*#&1080*#*#&8080";
    // A voucher balance has one real for two purposes. Close to a known negative code it is that
    // code, so -3.00000005 reads as -3; 0.0000002 is a genuine balance; -2.5 is neither and gives
    // code 0. An empty answer is no answer for any shape. A boolean is read from one byte as well
    // as from four. The size rows count the frame together with its contents, so a frame that
    // states the whole limit is already too large.
    const AnswerCase cases[] = {
        // Integer, real and boolean shapes.
        {"balance, empty answer", "", [](auto& s) { return Show(GetBalance(s)); }, "none"},
        {"balance", link::RealItem(12.25), [](auto& s) { return Show(GetBalance(s)); }, "12.25"},
        {"delete line, empty answer", "", [](auto& s) { return Show(DeleteLine(s, "n", "u")); }, "none"},
        {"add hours, -4", Int(-4), [](auto& s) { return Show(AddLineHours(s, "n", "u", -24)); }, "-4"},
        {"upload projects, empty", "", [](auto& s) { return Show(UploadProjects(s, "a：b\r\n")); }, "none"},
        {"upload projects, 01 00 00 00", Int(1), [](auto& s) { return Show(UploadProjects(s, "")); }, "1"},
        {"change line, 00 00 00 00", Int(0),
         [](auto& s) { return Show(ChangeLine(s, "n", "u", std::nullopt, std::nullopt, std::nullopt)); }, "0"},
        {"change line, 01", std::string("\x01", 1),
         [](auto& s) { return Show(ChangeLine(s, "n", "u", std::nullopt, std::nullopt, std::nullopt)); }, "1"},
        {"voucher balance, banned", link::RealItem(-4.0), [](auto& s) { return Show(VoucherBalance(s, "v")); }, "-4"},
        {"voucher balance, -3 within the tolerance", link::RealItem(-3.00000005),
         [](auto& s) { return Show(VoucherBalance(s, "v")); }, "-3"},
        {"voucher balance, 0.0000002", link::RealItem(0.0000002), [](auto& s) { return Show(VoucherBalance(s, "v")); },
         "2e-07"},
        {"voucher balance, outside the table", link::RealItem(-2.5),
         [](auto& s) { return Show(VoucherBalance(s, "v")); }, "0"},
        // Pickup-code query: the 4-byte special answer; anything but it or the details is no answer.
        {"query code, empty", "", [](auto& s) { return Show(QueryPickupCode(s, "c")); }, "none"},
        {"query code, 01 02 01 01", std::string("\x01\x02\x01\x01", 4),
         [](auto& s) { return Show(QueryPickupCode(s, "c")); }, "-2"},
        {"query code, 01 02 01 01 00", std::string("\x01\x02\x01\x01\x00", 5),
         [](auto& s) {
             // One extra byte spoils the exact match with the special answer, and five bytes are
             // no list of details either. The details must then keep their defaults, with no
             // half-read fields.
             auto a = QueryPickupCode(s, "c");
             return Show(a) + " creator=" + a.value.creator + " days=" + Show(a.value.lineDays);
         },
         "none creator= days=0"},
        // Pickup-code list.
        {"list codes, empty", "", [](auto& s) { return Show(ListPickupCodes(s)); }, "none"},
        {"list codes, 01 01 02", std::string("\x01\x01\x02", 3),
         [](auto& s) {
             // These three bytes are a success with nothing in it: the flag is set and the list is
             // empty, unlike the empty answer above, which is no answer at all.
             auto a = ListPickupCodes(s);
             return Show(a) + " " + Show(a.value.noCodes) + " " + Show(static_cast<int32_t>(a.value.codes.size()));
         },
         "1 true 0"},
        {"list codes, trailing bar", Gbk("码A||B|"),
         [](auto& s) {
             // Brackets make empty entries visible. The text 码A||B| gives three: the gap in the
             // middle counts, the bar at the end adds nothing.
             auto a = ListPickupCodes(s);
             std::string out = Show(a) + " " + Show(a.value.noCodes);
             for (const auto& c : a.value.codes) out += " [" + c + "]";
             return out;
         },
         "1 false [码A] [] [B]"},
        // Voucher creation: only a 3-item list tagged "生成卡密返回" counts.
        {"create voucher", List({Text("生成卡密返回"), Int(1), Text("KM-123")}),
         [](auto& s) {
             // The second item is the result code and the third the voucher, read only after the
             // tag in the first item has matched.
             auto a = CreateVoucher(s, 10.0, "r");
             return Show(a) + " " + a.value;
         },
         "1 KM-123"},
        {"create voucher, balance too low", List({Text("生成卡密返回"), Int(-4), Text("")}),
         [](auto& s) { return Show(CreateVoucher(s, 10.0, "r")); }, "-4"},
        {"create voucher, other tag", List({Text("生成卡密"), Int(1), Text("KM-123")}),
         [](auto& s) {
             // The code 1 and a voucher are both present, yet the tag differs, so the whole answer
             // is rejected and the voucher is not passed on.
             auto a = CreateVoucher(s, 10.0, "r");
             return Show(a) + " [" + a.value + "]";
         },
         "none []"},
        {"create voucher, 2 items", List({Text("生成卡密返回"), Int(1)}),
         [](auto& s) { return Show(CreateVoucher(s, 10.0, "r")); }, "none"},
        // List answers of a fixed count.
        {"statement", List({Int(1), Text("{\"a\":1}\n")}),
         [](auto& s) {
             // The first item is the code and the second the text, whose final line break is kept.
             auto a = GetStatement(s, "acc", "pw");
             return Show(a) + " " + a.value;
         },
         "1 {\"a\":1}\n"},
        {"statement, not a list", "garbage", [](auto& s) { return Show(GetStatement(s, "acc", "pw")); }, "none"},
        {"domain filter, 3 items", List({Int(1), Text("{}"), Text("")}),
         [](auto& s) { return Show(GetDomainFilter(s, "n")); }, "none"},
        {"sync all, item 1 not read", List({Int(-9), Text("同步完成")}),
         [](auto& s) {
             // The first item is -9 and the outcome is still a success: this command takes only
             // the text, so the number must not turn into a failure.
             auto a = SyncAllServers(s);
             return Show(a.Ok()) + " " + a.value;
         },
         "true 同步完成"},
        {"sync all, empty", "", [](auto& s) { return Show(SyncAllServers(s).Ok()); }, "false"},
        // Raw and compressed answers.
        {"projects", Gbk("项目1：a.exe,b.exe\r\n"), [](auto& s) { return GetProjects(s).value; },
         "项目1：a.exe,b.exe\r\n"},
        {"lines, empty", "", [](auto& s) { return Show(GetLines(s, "").Ok()); }, "false"},
        // A listing that does not inflate is a failure with its reason, never an empty listing.
        {"lines, not a frame", "junk", LinesOutcome, "false the answer did not open: not a compression frame"},
        {"lines, cut short", link::CompressFrame(Gbk("线路")).substr(0, 12), LinesOutcome,
         "false the answer did not open: a damaged compression frame"},
        {"lines, header alone", link::CompressFrame(""), LinesOutcome, "true "},
        // The frame and what it inflates to share one limit: stating all of it leaves no room for the frame.
        {"lines, stating the whole limit", Stating(link::kMaxAnswerBytes), LinesOutcome,
         "false the answer is larger than 512 MiB once inflated"},
        {"lines, stating 2^30-1", Stating((1u << 30) - 1), LinesOutcome,
         "false the answer is larger than 512 MiB once inflated"},
        {"lines, cut at the first zero", link::CompressFrame(Gbk("线路") + std::string("\0tail", 5)),
         [](auto& s) { return GetLines(s, "n").value; }, "线路"},
        {"server time, empty", "", [](auto& s) { return Show(GetServerTime(s).Ok()); }, "false"},
        {"server time", link::DateTimeItem(kClock),
         [](auto& s) {
             auto a = GetServerTime(s);
             return Show(a.Ok()) + " " + Show(a.value);
         },
         "true 45723.5"},
        // The server array: exactly 3 parts, the first "返回数据".
        {"servers", ServerArray({Gbk("返回数据"), listing, link::DateTimeItem(kClock)}),
         [](auto& s) {
             // Prints the status, the clock and then each node with its count of addresses. One
             // row thereby covers the split into parts, the trailing eight-byte time and the
             // reading of the record.
             auto a = FetchServerRecords(s, true);
             std::string out = Show(a.Ok()) + " " + Show(a.value.clock);
             for (const auto& r : a.value.records)
                 out += " " + r.nodeName + "/" + Show(static_cast<int32_t>(r.entryIps.size()));
             return out;
         },
         "true 45723.5 node1/2"},
        {"servers, only 2 parts", ServerArray({Gbk("返回数据"), listing}),
         [](auto& s) {
             // The listing itself is sound, but the time is missing, so nothing is taken from it:
             // a wrong number of parts yields no records.
             auto a = FetchServerRecords(s, false);
             return Show(a.Ok()) + " " + Show(static_cast<int32_t>(a.value.records.size()));
         },
         "false 0"},
        {"servers, 4 parts", ServerArray({Gbk("返回数据"), listing, link::DateTimeItem(kClock), "x"}),
         [](auto& s) { return Show(FetchServerRecords(s, false).Ok()); }, "false"},
        {"servers, other tag", ServerArray({Gbk("返回"), listing, link::DateTimeItem(kClock)}),
         [](auto& s) { return Show(FetchServerRecords(s, false).Ok()); }, "false"},
        {"servers, not a frame", "junk", [](auto& s) { return Show(FetchServerRecords(s, false).Ok()); }, "false"},
        {"servers, empty", "", [](auto& s) { return Show(FetchServerRecords(s, false).Ok()); }, "false"},
    };
    for (const auto& c : cases) {
        ScriptedSender sender;
        // The answer has to be queued before the call, since the command sends and reads in one
        // step.
        sender.Answer(c.answer);
        EXPECT_EQ(c.call(sender), c.expected) << c.name;
        // One request per call, also after an empty or damaged answer: the commands do not retry
        // on their own.
        EXPECT_EQ(sender.sent.size(), 1u) << c.name;
    }
}

TEST(CommandAnswers, PickupCodeDetailsComeFromAll15Items) {
    ScriptedSender sender;
    // The values are chosen so that a wrong index shows: three different times, and 30 days
    // against the 7 further down the list. Booleans come as the words 真 and 假, not as boolean
    // items.
    sender.Answer(List({Text("admin"), link::DateTimeItem(45800.0), Int(30), Text("a&n|1.1.1.1:1080:u:p\r\n"),
                        Text("项目"), link::DateTimeItem(45700.25), Text("真"), link::DateTimeItem(45701.0),
                        Text("buyer"), Text("真"), Text("x"), Text("y"), Int(7), Text("假"), Int(2)}));
    auto r = QueryPickupCode(sender, "CODE");
    ASSERT_EQ(r.Number(), 1);
    const formats::PickupCodeDetails& a = r.value;
    EXPECT_EQ(a.creator, "admin");
    // The times are compared exactly, which works because they pass through as eight-byte reals
    // without any arithmetic.
    EXPECT_EQ(a.codeExpiresAt, 45800.0);
    EXPECT_EQ(a.lineDays, 30);
    EXPECT_EQ(a.boundLines, "a&n|1.1.1.1:1080:u:p\r\n");
    EXPECT_EQ(a.project, "项目");
    EXPECT_EQ(a.createdAt, 45700.25);
    EXPECT_TRUE(a.pickedUp);
    EXPECT_EQ(a.pickedUpAt, 45701.0);
    EXPECT_EQ(a.pickedUpBy, "buyer");
    EXPECT_FALSE(a.pickupFailed);
    EXPECT_EQ(a.protocol, 2);
}

// What each command puts on the wire and how long it waits.
struct RequestCase {
    const char* name;
    // The results are dropped in each row, since only what was sent matters here.
    std::function<void(ScriptedSender&)> call;
    link::ItemList items;
    // Zero in each row but the one that syncs all servers, which expects 30000.
    int timeoutMs;
};

TEST(CommandRequests, CarryTheCatalogueNameArgumentsAndWait) {
    // The request for changing a line has a fixed number of items, so a field left out cannot
    // simply be missing. This marker takes its place and tells the server to keep the old value;
    // an empty text would be a value of its own.
    const std::string unchanged = Gbk("*—*");
    // Commands without arguments still carry one empty item after the name. A line type travels as
    // a number: 1 for Socks5, 2 for Http and 0 when it is left out of a change. Hours are signed,
    // so -48 shortens a line. Limits and ports are text even where they look like numbers, while
    // prices and amounts are reals; swapping those kinds would change the bytes and fail the
    // comparison.
    const RequestCase cases[] = {
        {"balance: empty second item", [](auto& s) { (void)GetBalance(s); }, {Text("通讯_获取用户余额"), ""}, 0},
        {"enumerate codes: empty second item",
         [](auto& s) { (void)ListPickupCodes(s); },
         {Text("通讯_枚举所有提货码"), ""},
         0},
        {"lines of all servers: empty text",
         [](auto& s) { (void)GetLines(s, ""); },
         {Text("通讯_获取线路信息"), ""},
         0},
        {"sync all waits 30 s", [](auto& s) { (void)SyncAllServers(s); }, {Text("通讯_同步所有线路服务器"), ""}, 30000},
        {"server array: full flag",
         [](auto& s) { (void)FetchServerRecords(s, true); },
         {Text("通讯_获取服务器数组"), link::BoolItem(true)},
         0},
        {"change line: left-out fields",
         [](auto& s) { (void)ChangeLine(s, "n1", "u1", std::nullopt, std::nullopt, std::nullopt); },
         {Text("通讯_修改线路信息"), Text("n1"), Text("u1"), Int(0), unchanged, unchanged},
         0},
        {"change line: remark only",
         [](auto& s) { (void)ChangeLine(s, "n1", "u1", protocol::LineType::Http, "备注", std::nullopt); },
         {Text("通讯_修改线路信息"), Text("n1"), Text("u1"), Int(2), Text("备注"), unchanged},
         0},
        {"add hours",
         [](auto& s) { (void)AddLineHours(s, "n1", "u1", -48); },
         {Text("通讯_增减线路时间"), Text("n1"), Text("u1"), Int(-48)},
         0},
        {"add line",
         [](auto& s) {
             (void)AddLine(s, {"n1", "u1", "p1", protocol::LineType::Http, 30, "rm", "pj", "1.2.3.4/8080", true, "CODE", false, "-1", "-1",
                         "10"});
         },
         {Text("通讯_添加线路"), Text("n1"), Text("u1"), Text("p1"), Int(2), Int(30), Text("rm"), Text("pj"),
          Text("1.2.3.4/8080"), link::BoolItem(true), Text("CODE"), link::BoolItem(false), Text("-1"), Text("-1"),
          Text("10")},
         0},
        {"add pickup code",
         [](auto& s) {
             (void)AddPickupCode(s, {"C1", 7, 30, "bl", "pj", 3, protocol::LineType::Socks5});
         },
         {Text("通讯_新增提货码"), Text("C1"), Int(7), Int(30), Text("bl"), Text("pj"), Int(3), Int(1)},
         0},
        {"save server",
         [](auto& s) {
             (void)SaveServer(s, {"n1", "10.0.0.1:9000", "1.1.1.1||2.2.2.2", 1.5, "-1", "-1", "-1", "1080", "8080"});
         },
         {Text("通讯_添加服务器配置"), Text("n1"), Text("10.0.0.1:9000"), Text("1.1.1.1||2.2.2.2"), link::RealItem(1.5),
          Text("-1"), Text("-1"), Text("-1"), Text("1080"), Text("8080")},
         0},
        {"set domain filter",
         [](auto& s) { (void)SetDomainFilter(s, "n1", "a.com\r\nb.com"); },
         {Text("通讯_设置域名过滤列表"), Text("n1"), Text("a.com\r\nb.com")},
         0},
        {"create voucher",
         [](auto& s) { (void)CreateVoucher(s, 50.0, "给客户"); },
         {Text("通讯_生成余额卡密"), link::RealItem(50.0), Text("给客户")},
         0},
        {"statement",
         [](auto& s) { (void)GetStatement(s, "acc", "pw"); },
         {Text("通讯_获取用户余额变动记录"), Text("acc"), Text("pw")},
         0},
    };
    for (const auto& c : cases) {
        // No answer is queued, because the request is recorded whatever becomes of the reply.
        ScriptedSender sender;
        c.call(sender);
        // An ASSERT, since the next checks index the first recorded request and would read past
        // the end of an empty list.
        ASSERT_EQ(sender.sent.size(), 1u) << c.name;
        // The scripted sender adds no token: these are exactly the items the command built.
        EXPECT_EQ(sender.sent[0].items, c.items) << c.name;
        EXPECT_EQ(sender.sent[0].timeoutMs, c.timeoutMs) << c.name;
    }
}

TEST(Permission, AllowsAllOrAContainedName) {
    struct Case {
        std::string list, command;
        bool allowed;
    };
    // The word "all" grants everything only when it is the whole list, in lower case; with a comma
    // behind it, it is an ordinary text that contains no command name. Any other list is searched
    // for the name as a plain substring, without splitting at commas.
    const Case cases[] = {
        {"all", "通讯_删除提货码", true},
        {"ALL", "通讯_删除提货码", false},
        {"all,", "通讯_删除提货码", false},
        {"通讯_添加线路,通讯_删除提货码", "通讯_删除提货码", true},
        {"通讯_添加线路", "通讯_删除提货码", false},
        {"", "通讯_删除提货码", false},
        // Containment: a longer name grants the shorter one it contains.
        {"通讯_查询提货码是否已存在", "通讯_查询提货码", true},
    };
    for (const auto& c : cases) EXPECT_EQ(protocol::GrantsCommand(c.list, c.command), c.allowed) << c.list;
    // The same search, started from the command's id: letters around the name do not matter. The
    // unban name that follows does not contain the ban name, so granting one does not grant the
    // other.
    EXPECT_TRUE(HasPermission("x通讯_卡密封禁y", protocol::Command::BanVoucher));
    EXPECT_FALSE(HasPermission("通讯_卡密解封", protocol::Command::BanVoucher));
}

}  // namespace
