// The request and answer codecs: every record of the catalogue comes back as it went, the answers are byte for byte
// what the peers speak, and no prefix of an answer makes the decoder misbehave.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/frames.h"
#include "protocol/answer_codec.h"
#include "protocol/request_codec.h"
#include "support/text.h"

namespace qmesh::protocol {
namespace {

using link::Bytes;

// One command: a request and the answers it can get, each checked through its encoder and decoder.
struct CodecCase {
    // Checked against the catalogue entry at the same index, so the order of the cases matters as
    // well as their number.
    Command id;
    // Holds gtest checks. A failed ASSERT in it returns from this function alone, so the test goes
    // on to the next command.
    std::function<void()> roundTrips;
    // Filled once by Case and used by both tests on cases: one decodes the answers whole, the
    // other cuts them short.
    std::vector<Bytes> encodedAnswers;
    // Whether bytes decode to an answer record of the command.
    std::function<bool(std::string_view)> decodes;
};

// Request and answer types differ from command to command, so what needs them is bound into
// closures here and the cases fit in one plain vector. Callers name the command explicitly, which
// lets them write the request and its answers as bare braces.
template <Command id>
CodecCase Case(const Request<id>& request, std::vector<Answer<id>> answers) {
    // The lambda captures nothing: id is a template argument and so a constant inside it.
    CodecCase c{id, {}, {}, [](std::string_view bytes) { return DecodeAnswer<id>(bytes).Ok(); }};
    // Must come before roundTrips is set, since that closure copies the vector as it stands at
    // that moment.
    for (const auto& answer : answers) c.encodedAnswers.push_back(EncodeAnswer<id>(answer));
    // Captured by copy because the parameters and the local c are gone by the time a test calls
    // the closure. Index i means the same answer in answers and in encoded.
    c.roundTrips = [request, answers, encoded = c.encodedAnswers] {
        const std::string name(Info(id).name);
        const link::ItemList items = EncodeRequest(request);
        // The command's name travels as the first item, ahead of the arguments, so a request with
        // two arguments makes three items. This is an ASSERT because items[0] and begin() + 1
        // below need a first item.
        ASSERT_EQ(items.size(), static_cast<size_t>(RequestArguments(id)) + 1) << name;
        EXPECT_EQ(link::ItemText(items[0]), name);
        // The argument decoder is given the items without the name; with the name left in, each
        // argument would be read one place too early.
        const auto back = DecodeArguments<Request<id>>({items.begin() + 1, items.end()});
        EXPECT_EQ(back.Fields(), request.Fields()) << name;
        for (size_t i = 0; i < answers.size(); ++i) {
            const auto decoded = DecodeAnswer<id>(encoded[i]);
            // Stops here on a fault, as the next line dereferences the record.
            ASSERT_TRUE(decoded.Ok()) << name << " answer " << i << ": " << decoded.fault.reason;
            EXPECT_EQ(*decoded.record, answers[i]) << name << " answer " << i;
        }
    };
    return c;
}

// Neighbouring values of one type differ (45800.5, 45700.25 and 45701.0 for the times, 30, 3 and 2
// for the integers), so two swapped fields show up in a comparison. The fractions are exact in
// binary, which lets the doubles be compared with ==.
PickupCodeInfo SomeCode() {
    return {"agent01",
            45800.5,
            30,
            "节点1&node1|1.1.1.1:1080:u:p\r\n",
            "原神",
            45700.25,
            true,
            45701.0,
            "buyer",
            false,
            "线路服务器失败",
            "已提取",
            3,
            true,
            2};
}

// The cases stand in catalogue order. A new command needs its case at the same position here as in
// kCatalogue, or the first test fails on the count or on the ids.
std::vector<CodecCase> EveryCommand() {
    // Handed to the record already in GBK, whereas the GetProjects record holds UTF-8 and its
    // encoder converts it. The round trip therefore compares this listing as raw bytes.
    const std::string listing = support::Utf8ToGbk(
        "节点1&node1#&1#u1&_&p1&_&真&_&1&_&-1&_&-1&_&-1&_&45800&_&a&_&"
        "45700&_&原神&_&1.1.1.1/1080&_&&_&备注");
    // The login token is given with its length, 7: a zero byte, 0xff and the five letters of
    // "token". Built from the literal alone, the string would end at the zero byte and be empty.
    // Many commands get a successful and a failed answer, the failed one often with an empty text,
    // so that empty items make the round trip too.
    return {
        Case<Command::Login>(
            {"agent01", "密码", "1.0.0", "AA:BB", 1},
            {{kLoginOk, kRoleAgent, std::string("\x00\xfftoken", 7), "all"}, {kLoginBanned, kRoleNone, "", ""}}),
        Case<Command::GetBalance>({}, {{1234.5}, {-1.0}}),
        Case<Command::GetStatement>({"agent01", "密码"},
                                    {{StatementCode::Returned, "{\"a\":1}\n"}, {StatementCode::WrongPassword, ""}}),
        Case<Command::GetServers>({true}, {{"10.0.0.1:9000*#*#&节点1*#*#&1.1.1.1|2.2.2.2", 45723.5}, {"", 1.0}}),
        Case<Command::SaveServer>(
            {"节点1", "10.0.0.1:9000", "1.1.1.1||2.2.2.2", 1.5, "100", "-1", "-1", "1080", "8080"},
            {SaveServerCode::Added, SaveServerCode::Changed, SaveServerCode::Unreachable}),
        Case<Command::DeleteServer>({"节点1"}, {DeleteServerCode::Deleted, DeleteServerCode::NoSuchServer}),
        Case<Command::GetDomainFilter>({"节点1"}, {{DomainFilterCode::Returned, R"({"data":{"list":["a.com"]}})"},
                                                   {DomainFilterCode::NoSuchServer, ""}}),
        Case<Command::SetDomainFilter>({"节点1", "a.com\r\n10.0.0.1"}, {SetDomainFilterCode::Saved}),
        Case<Command::SyncAllServers>({}, {{1, ""}, {-1, "节点1(10.0.0.1:9000)：连接线路服务器失败\r\n"}}),
        Case<Command::GetProjects>({}, {{"项目1：a.exe,b.exe\r\n"}, {""}}),
        Case<Command::UploadProjects>({"项目1：a.exe\r\n"}, {Acceptance::Accepted, Acceptance::Refused}),
        Case<Command::GetServerTime>({}, {{45723.75}}),
        Case<Command::GetLines>({""}, {{listing}, {""}}),
        Case<Command::AddLine>({"节点1", "u1", "p1", LineType::Http, 30, "备注", "原神", "1.2.3.4/8080", true, "CODE",
                                true, "100", "-1", "10"},
                               {AddLineCode::Created, AddLineCode::UserExists, AddLineCode::LineServerFailed}),
        Case<Command::DeleteLine>({"节点1", "u1"}, {DeleteLineCode::Deleted, DeleteLineCode::NoRight}),
        Case<Command::ChangeLine>({"节点1", "u1", LineType::Socks5, "备注", std::string(kFieldUnchanged)},
                                  {Acceptance::Accepted, Acceptance::Refused}),
        Case<Command::AddLineHours>({"节点1", "u1", -48}, {AddLineHoursCode::Changed, AddLineHoursCode::BalanceTooLow}),
        Case<Command::AddPickupCode>({"CODE", 7, 30, "节点1&node1|1.1.1.1:1080:u:p\r\n", "原神", 3, LineType::Http},
                                     {AddPickupCodeCode::Added, AddPickupCodeCode::CodeExists}),
        Case<Command::PickupCodeExists>({"CODE"}, {PickupCodeExistsCode::Exists, PickupCodeExistsCode::Free}),
        Case<Command::QueryPickupCode>(
            {"CODE"}, {{QueryPickupCodeCode::Found, SomeCode()}, {QueryPickupCodeCode::NoSuchCode, {}}}),
        Case<Command::ListPickupCodes>({}, {{false, {"码A", "B"}}, {true, {}}}),
        Case<Command::DeletePickupCode>({"CODE"}, {DeletePickupCodeCode::Deleted}),
        Case<Command::CreateVoucher>({50.5, "给客户"},
                                     {{CreateVoucherCode::Created, "KM123"}, {CreateVoucherCode::BalanceTooLow, ""}}),
        Case<Command::VoucherBalance>({"KM123"}, {{50.5}, VoucherBalanceAnswer::Of(VoucherBalanceCode::Banned)}),
        Case<Command::BanVoucher>({"KM123"}, {VoucherBanCode::Done, VoucherBanCode::NoRight}),
        Case<Command::UnbanVoucher>({"KM123"}, {VoucherBanCode::Done, VoucherBanCode::WrongVoucher}),
    };
}

TEST(Codec, EveryRequestAndAnswerComesBackAsItWent) {
    const auto cases = EveryCommand();
    // Has to hold before the loop, which indexes kCatalogue with the position of a case.
    ASSERT_EQ(cases.size(), kCatalogue.size());  // one case per command
    for (size_t i = 0; i < cases.size(); ++i) {
        // Two exchanged cases would still pass their own round trips; this comparison is what
        // notices the wrong order.
        EXPECT_EQ(cases[i].id, kCatalogue[i].id);
        cases[i].roundTrips();
    }
}

// Every prefix of a valid answer decodes to a fault or to a record, never to anything worse (the sanitizer runs
// watch for the rest). A prefix of a list or a compression frame is never an answer, nor is the empty answer of a
// command whose answer may not be empty.
TEST(Codec, EveryPrefixOfAnAnswerIsAFaultOrARecord) {
    // The vector is a temporary, which the range-for keeps alive until the loop ends, so c and its
    // closures stay valid.
    for (const auto& c : EveryCommand()) {
        const AnswerShape shape = Info(c.id).shape;
        for (const Bytes& answer : c.encodedAnswers) {
            // Stops short of the full length, because the whole answer is a valid one. An answer
            // of 10 bytes is tried at lengths 0 to 9, and an answer that encodes to nothing is not
            // tried at all.
            for (size_t length = 0; length < answer.size(); ++length) {
                // The prefix is a view into the full answer, so the decoder has just the length to
                // tell it where the input ends; no terminator follows the cut.
                const bool decodes = c.decodes(std::string_view(answer).substr(0, length));
                // These two shapes state their own extent, so a cut can be noticed. For the other
                // shapes a shorter answer may still be a valid one, such as a project text that
                // lost its last line, and either result passes.
                if (shape == AnswerShape::List || shape == AnswerShape::Compressed) {
                    EXPECT_FALSE(decodes) << Info(c.id).name << ": prefix of " << length << " bytes";
                }
                // GetProjects is the exception because an empty project text is a valid record;
                // EveryCommand has one among its answers.
                if (length == 0 && c.id != Command::GetProjects) {
                    EXPECT_FALSE(decodes) << Info(c.id).name << ": the empty answer";
                }
            }
        }
    }
}

// The encoders write what peers read: the bytes below are the answers as they are laid out item by item.
TEST(Codec, AnswersAreTheBytesOfTheirLayout) {
    using link::IntItem;
    using link::SerializeItems;
    using link::TextItem;
    // The server array is joined as bytes before it is compressed, so the separator has to be in
    // GBK like the texts on both sides of it.
    const std::string separator = support::Utf8ToGbk("&分割分割分割&");
    // Used twice below: with Found it is laid out in full, with NoSuchCode its details must not
    // appear in the answer.
    const PickupCodeInfo code = SomeCode();
    // The expected bytes come from the link helpers or from literals, not from the codec under
    // test. A mistake that encoder and decoder share would survive a round trip but not this
    // comparison.
    struct Layout {
        const char* name;
        Bytes encoded;
        Bytes expected;
    };
    // Some layouts hold a rule of their own. Booleans travel as the texts 真 and 假. NoSuchCode is
    // given a filled record and must still encode to four bytes. Codes are joined with "|", so two
    // codes give "码A|B", yet an empty list is three fixed bytes and not an empty text. A voucher
    // balance code is sent as a real, WrongVoucher as -2.0.
    const Layout layouts[] = {
        {"login", EncodeAnswer<Command::Login>({kLoginOk, kRoleAdministrator, "tok", "all"}),
         SerializeItems({IntItem(1), IntItem(1), "tok", TextItem("all")})},
        {"refused login", EncodeAnswer<Command::Login>({kLoginWrongPassword, kRoleNone, "", ""}),
         SerializeItems({IntItem(-3), IntItem(0), "", ""})},
        {"balance", EncodeAnswer<Command::GetBalance>({12.5}), link::RealItem(12.5)},
        {"statement", EncodeAnswer<Command::GetStatement>({StatementCode::Returned, "{}\n"}),
         SerializeItems({IntItem(1), TextItem("{}\n")})},
        {"server array", EncodeAnswer<Command::GetServers>({"清单", 45723.5}),
         link::CompressFrame(support::Utf8ToGbk("返回数据") + separator + support::Utf8ToGbk("清单") + separator +
                             link::DateTimeItem(45723.5))},
        {"domain filter", EncodeAnswer<Command::GetDomainFilter>({DomainFilterCode::NoSuchServer, ""}),
         SerializeItems({IntItem(-2), ""})},
        {"sync", EncodeAnswer<Command::SyncAllServers>({-1, "失败"}), SerializeItems({IntItem(-1), TextItem("失败")})},
        {"projects", EncodeAnswer<Command::GetProjects>({"项目：a\r\n"}), support::Utf8ToGbk("项目：a\r\n")},
        {"server time", EncodeAnswer<Command::GetServerTime>({45723.5}), link::DateTimeItem(45723.5)},
        {"save server", EncodeAnswer<Command::SaveServer>(SaveServerCode::Changed), IntItem(2)},
        {"change line", EncodeAnswer<Command::ChangeLine>(Acceptance::Accepted), IntItem(1)},
        {"line listing", EncodeAnswer<Command::GetLines>({"a#&1#b"}), link::CompressFrame("a#&1#b")},
        {"code details", EncodeAnswer<Command::QueryPickupCode>({QueryPickupCodeCode::Found, code}),
         SerializeItems({TextItem(code.creator), link::DateTimeItem(code.codeExpiresAt), IntItem(code.lineDays),
                         TextItem(code.boundLines), TextItem(code.project), link::DateTimeItem(code.createdAt),
                         TextItem("真"), link::DateTimeItem(code.pickedUpAt), TextItem(code.pickedUpBy), TextItem("假"),
                         TextItem(code.pickupNote), TextItem(code.status), IntItem(code.linesCreated), TextItem("真"),
                         IntItem(code.protocol)})},
        {"no such code", EncodeAnswer<Command::QueryPickupCode>({QueryPickupCodeCode::NoSuchCode, code}),
         Bytes("\x01\x02\x01\x01", 4)},
        {"codes", EncodeAnswer<Command::ListPickupCodes>({false, {"码A", "B"}}), support::Utf8ToGbk("码A|B")},
        {"no codes", EncodeAnswer<Command::ListPickupCodes>({false, {}}), Bytes("\x01\x01\x02", 3)},
        {"voucher", EncodeAnswer<Command::CreateVoucher>({CreateVoucherCode::ParametersMissing, ""}),
         SerializeItems({TextItem("生成卡密返回"), IntItem(-3), ""})},
        {"voucher balance code",
         EncodeAnswer<Command::VoucherBalance>(VoucherBalanceAnswer::Of(VoucherBalanceCode::WrongVoucher)),
         link::RealItem(-2.0)},
    };
    // EXPECT with the name of the layout, so one mismatch is identified and does not hide those
    // after it.
    for (const auto& layout : layouts) EXPECT_EQ(layout.encoded, layout.expected) << layout.name;
}

// What the decoders make of answers that are not the command's, and of the reals that stand for codes.
TEST(Codec, ForeignAnswersAreFaultsWithTheirReason) {
    // Three items in the same layout as a real voucher answer. The tag alone is wrong: it lacks
    // the 返回 at the end of the tag that the encoder writes.
    const Bytes otherTag = link::SerializeItems({link::TextItem("生成卡密"), link::IntItem(1), link::TextItem("K")});
    EXPECT_EQ(DecodeAnswer<Command::CreateVoucher>(otherTag).fault.reason, "not the answer of this command");
    // A single separator makes two parts, where a server array has three: tag, list and time.
    const Bytes twoParts = link::CompressFrame(support::Utf8ToGbk("返回数据&分割分割分割&x"));
    EXPECT_EQ(DecodeAnswer<Command::GetServers>(twoParts).fault.reason, "not a server array");
    // A frame that states more than the limit fails on its header, before anything is reserved for it.
    Bytes stating = link::CompressFrame("x");
    // Overwrites the four bytes at offset 4 with 1073741823. That is above the 1048576 passed to
    // the decoder and above the 536870912 bytes named in the reason, though the frame really holds
    // a single character.
    stating.replace(4, 4, link::IntItem((1 << 30) - 1));
    const auto large = DecodeAnswer<Command::GetLines>(stating, 1 << 20);
    EXPECT_TRUE(large.fault.tooLarge);
    EXPECT_EQ(large.fault.reason, "the answer is larger than 512 MiB once inflated");
    // A list whose table claims more items than the answer has is refused before the table is read.
    EXPECT_FALSE(DecodeAnswer<Command::Login>(link::SerializeItems(link::ItemList(100000, "x"))).Ok());

    // Pins the edges of the mapping. A positive real counts as a balance at 0.0000002 but no
    // longer at 0.0000001. A code may be slightly off: -3.00000005 misses -3 by 0.00000005 and is
    // still AlreadyUsed, while -2.5 lies halfway between two codes and is neither.
    const struct {
        double real;
        VoucherBalanceCode code;
    } reals[] = {{0.0000002, VoucherBalanceCode::Balance},
                 {0.0000001, VoucherBalanceCode::Unrecognised},
                 {-3.00000005, VoucherBalanceCode::AlreadyUsed},
                 {-1.0, VoucherBalanceCode::Failed},
                 {-2.5, VoucherBalanceCode::Unrecognised}};
    for (const auto& r : reals) EXPECT_EQ(VoucherBalanceCodeOf(r.real), r.code) << r.real;
}

}  // namespace
}  // namespace qmesh::protocol
