/*
 * Runs the account commands against a ScriptedSender, so no server or socket is involved. Each
 * test queues reply bytes first, calls one command, then checks two sides: the decoded result, and
 * what the sender recorded (request items, order of events, stored login and token). The queue has
 * to be filled before the call, because a request that finds it empty gets a default reply. The
 * Login tests cover which answers may change the stored login and how missing arguments are filled
 * in; the last test covers the reason texts.
 */
#include <gtest/gtest.h>

#include "commands/account.h"
#include "commands/scripted_sender.h"

using namespace qmesh;
using namespace qmesh::commands;
using namespace qmesh::protocol;
using qmesh::testing::ScriptedSender;

namespace {

// Builds the four-item list that Login accepts. The token goes in as raw bytes, while the other
// three values pass through IntItem or TextItem, so a token may hold bytes that no text could.
link::Bytes Answer(int32_t result, int32_t role, const link::Bytes& token, std::string_view permissions) {
    return link::SerializeItems({link::IntItem(result), link::IntItem(role), token, link::TextItem(permissions)});
}

const link::StoredLogin kEntered{"op", "secret", "2.1.5", "AA:BB:CC:DD:EE:FF", 1};

TEST(Login, SuccessStoresTheLoginAndTokenAfterClearingTheOldToken) {
    ScriptedSender sender;
    // The explicit length 3 keeps the NUL and the K. Built from the plain literal, the string
    // would end at "T" and the test could not show that the token survives whole.
    sender.Answer(Answer(1, kRoleAgent, std::string("T\0K", 3), "通讯_添加线路"));
    auto a = Login(sender, kEntered);
    EXPECT_EQ(a.Number(), 1);
    EXPECT_TRUE(a.value.hasGrant);
    EXPECT_EQ(a.value.role, kRoleAgent);
    EXPECT_EQ(a.value.permissions, "通讯_添加线路");
    // The order matters: the old token has to be gone before the request leaves, and the login may
    // be stored only once the answer has shown success.
    EXPECT_EQ(sender.events, (std::vector<std::string>{"clear-token", "send", "set-login"}));
    EXPECT_EQ(sender.token, std::string("T\0K", 3));  // the token is bytes, not a text
    EXPECT_EQ(sender.stored.account, "op");
    EXPECT_EQ(sender.stored.machineCode, "AA:BB:CC:DD:EE:FF");
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].items,
              (link::ItemList{link::TextItem("通讯_用户登陆"), link::TextItem("op"), link::TextItem("secret"),
                              link::TextItem("2.1.5"), link::TextItem("AA:BB:CC:DD:EE:FF"), link::IntItem(1)}));
    // The command leaves the time-out to the sender by passing 0.
    EXPECT_EQ(sender.sent[0].timeoutMs, 0);
}

TEST(Login, AnswersOtherThanSuccess) {
    struct Case {
        const char* name;
        link::Bytes answer;
        int32_t result;  // -1: no answer (an answer that is not a login answer)
        bool hasGrant;
        int32_t role;
    };
    // A four-item answer counts as an answer whatever its result, so a refusal still fills the
    // grant. Three or five items fail on the count alone, even with result 1. The empty case
    // reaches Login as a time-out, because ScriptedSender queues empty bytes that way.
    const Case cases[] = {
        {"wrong password: grant taken, login not stored", Answer(-2, 0, "", "none"), -2, true, 0},
        {"expired with a role", Answer(-4, 1, "tok", "all"), -4, true, 1},
        {"3 items, even with result 1", link::SerializeItems({link::IntItem(1), link::IntItem(1), "tok"}), -1, false,
         0},
        {"5 items", link::SerializeItems({link::IntItem(1), link::IntItem(1), "tok", "all", ""}), -1, false, 0},
        {"empty", "", -1, false, 0},
        {"not a list", "登陆失效", -1, false, 0},
    };
    for (const auto& c : cases) {
        ScriptedSender sender;
        sender.Answer(c.answer);
        auto a = Login(sender, kEntered);
        EXPECT_EQ(a.Answered() ? a.Number() : -1, c.result) << c.name;
        EXPECT_EQ(a.value.hasGrant, c.hasGrant) << c.name;
        EXPECT_EQ(a.value.role, c.role) << c.name;
        // ScriptedSender starts with "old-token", so an empty token here proves that it was
        // cleared and not merely never set.
        EXPECT_EQ(sender.token, "") << c.name << ": the old token is cleared and no new one set";
        EXPECT_EQ(sender.stored.account, "") << c.name;
    }
}

TEST(Login, EmptyArgumentsAndClearedUseFlagTakeTheStoredLogin) {
    ScriptedSender sender;
    sender.stored = {"stored-op", "stored-pw", "2.1.5", "11:22:33:44:55:66", 7};
    sender.Answer(Answer(1, kRoleAdministrator, "new", "all"));
    // With the last argument false, the given flag 1 gives way to the stored 7, both in the
    // request and in what is stored again afterwards.
    auto a = Login(sender, {"", "", "", "", 1}, false);
    EXPECT_EQ(a.Number(), 1);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].items,
              (link::ItemList{link::TextItem("通讯_用户登陆"), link::TextItem("stored-op"), link::TextItem("stored-pw"),
                              link::TextItem("2.1.5"), link::TextItem("11:22:33:44:55:66"), link::IntItem(7)}));
    EXPECT_EQ(sender.stored.flag, 7);
    EXPECT_EQ(sender.token, "new");
}

TEST(Login, SetUseFlagKeepsTheGivenFlagAndOnlyEmptyTextsAreReplaced) {
    ScriptedSender sender;
    sender.stored = {"stored-op", "stored-pw", "1.0", "mc", 7};
    // A refusal is enough here, since the request is recorded before any answer is read.
    sender.Answer(Answer(-3, 0, "", ""));
    (void)Login(sender, {"other", "", "2.1.5", "", 1}, true);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].items,
              (link::ItemList{link::TextItem("通讯_用户登陆"), link::TextItem("other"), link::TextItem("stored-pw"),
                              link::TextItem("2.1.5"), link::TextItem("mc"), link::IntItem(1)}));
}

TEST(CommandResults, SayWhyThereWasNoAnswer) {
    struct Case {
        link::ReplyStatus status;
        std::string detail;
        std::string reason;
    };
    // The time-out case gives no wait of its own: ScriptedSender fills in 10000 ms when the
    // command passes no time-out, which becomes the "10 s" of the reason.
    const Case cases[] = {
        {link::ReplyStatus::NoConnection, "Connection refused", "no connection: Connection refused"},
        {link::ReplyStatus::TimedOut, "", "timed out after 10 s"},
        {link::ReplyStatus::ConnectionLost, "", "connection lost while waiting for the answer"},
        {link::ReplyStatus::LoginLapsed, "", "the login lapsed and could not be renewed"},
        {link::ReplyStatus::NoRight, "", "no right for this request"},
        {link::ReplyStatus::Answered, "", "no valid answer"},  // answered, but not of the command's shape
    };
    for (const auto& c : cases) {
        ScriptedSender sender;
        link::Reply reply;
        reply.status = c.status;
        reply.detail = c.detail;
        if (c.status == link::ReplyStatus::Answered) reply.bytes = "x";  // not a list
        sender.AnswerReply(reply);
        auto result = GetStatement(sender, "op", "pw");
        EXPECT_FALSE(result.Answered());
        // An answer that is not of the command's shape is no answer: unreadable.
        EXPECT_EQ(result.status, c.status == link::ReplyStatus::Answered ? link::ReplyStatus::Unreadable : c.status);
        EXPECT_EQ(result.reason, c.reason);
    }
    ScriptedSender sender;
    // A balance answer is one bare item, not a list, so it is queued without SerializeItems.
    sender.Answer(link::RealItem(3.5));
    auto balance = GetBalance(sender);
    EXPECT_TRUE(balance.Ok());
    EXPECT_EQ(balance.reason, "");
}

}  // namespace
