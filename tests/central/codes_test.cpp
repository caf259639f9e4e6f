// Pickup codes (with the self-service pickup) and vouchers.
#include "central/pickup.h"
#include "central/vouchers.h"
#include "central_fixture.h"
#include "formats/bound_lines.h"
#include "formats/line_listing.h"

namespace qmesh::central::testing {
namespace {

// The helpers each wrap one command and unpack its answer; the negative results that the tests
// expect are the commands' refusals.
class CodesTest : public CentralFixture {
protected:
    // The 30 and 7 are days: the code can be picked up for 30 days, and its lines run for 7 days
    // from the pickup.
    int32_t AddCode(Client& client, const std::string& code, const std::string& boundLines, int lines) {
        return link::ItemInt(
            Send(client, Command::AddPickupCode,
                 {link::TextItem(code), link::IntItem(30), link::IntItem(7), link::TextItem(boundLines),
                  link::TextItem("原神"), link::IntItem(lines), link::IntItem(1)}));
    }
    int32_t Integer(Client& client, Command id, const std::string& text) {
        return link::ItemInt(Send(client, id, {link::TextItem(text)}));
    }
    double Real(Client& client, Command id, const std::string& text) {
        return link::ItemReal(Send(client, id, {link::TextItem(text)}));
    }
    ItemList CreateVoucher(Client& client, double amount) {
        return List(Send(client, Command::CreateVoucher, {link::RealItem(amount), link::TextItem("活动")}));
    }
};

TEST_F(CodesTest, CodeLifecycleWithPickup) {
    auto agent = LoggedIn("agent");
    auto other = LoggedIn("other");
    EXPECT_EQ(Send(*agent, Command::ListPickupCodes), Bytes("\x01\x01\x02"));
    // The lines name the code before the code itself exists, and they stay disabled until the
    // pickup.
    ASSERT_EQ(AddLine(*agent, "node1", "p1", 7, "198.18.0.1", "CODE1"), 1);
    ASSERT_EQ(AddLine(*agent, "node1", "p2", 7, "198.18.0.2", "CODE1"), 1);
    const std::string bound = formats::BuildBoundLinesText({
        {"127.0.0.1:18080&node1", "198.18.0.1", "1080", "p1", "pwp1"},
        {"127.0.0.1:18080&node1", "198.18.0.2", "1080", "p2", "pwp2"},
        {"127.0.0.1:18080&node1", "198.18.1.1", "1080", "p3", "pwp3"},  // a row that failed to be created
    });
    // Gives -2 although two lines already name CODE1: the code exists only once AddPickupCode has
    // stored it.
    EXPECT_EQ(Integer(*agent, Command::PickupCodeExists, "CODE1"), -2);
    EXPECT_EQ(AddCode(*agent, "CODE1", bound, 2), 1);
    // Codes are unique across agents: this gives -2 because the first agent already owns CODE1.
    EXPECT_EQ(AddCode(*other, "CODE1", bound, 2), -2);
    EXPECT_EQ(Integer(*other, Command::PickupCodeExists, "CODE1"), 1);
    EXPECT_EQ(AddCode(*agent, "A|B", bound, 2), -3);
    EXPECT_EQ(support::GbkToUtf8(Send(*agent, Command::ListPickupCodes)), "CODE1");
    EXPECT_EQ(Send(*other, Command::ListPickupCodes), Bytes("\x01\x01\x02"));  // agents see their own codes
    // The same answer as for the deleted code at the end of the test, so this query does not tell
    // another agent that the code exists.
    EXPECT_EQ(Send(*other, Command::QueryPickupCode, {link::TextItem("CODE1")}), Bytes("\x01\x02\x01\x01"));

    ItemList details = List(Send(*agent, Command::QueryPickupCode, {link::TextItem("CODE1")}));
    ASSERT_EQ(details.size(), 15u);
    EXPECT_EQ(link::ItemText(details[0]), "agent");
    EXPECT_EQ(link::ItemDateTime(details[1]), support::OleDateAddDays(kNow, 30));
    EXPECT_EQ(link::ItemInt(details[2]), 7);
    EXPECT_EQ(link::ItemText(details[3]), bound);
    EXPECT_EQ(link::ItemText(details[6]), "假");
    EXPECT_EQ(link::ItemInt(details[14]), 1);
    // Asks the server anew on each call, so the same lambda shows the lines before and after the
    // pickup. The listing comes as a compressed frame of GBK text.
    auto lines = [&] {
        return formats::ParseLineListing(
            support::GbkToUtf8(link::DecompressFrame(Send(*agent, Command::GetLines, {link::TextItem("")}))));
    };
    for (const auto& line : lines()) EXPECT_EQ(line.enabled, "假") << line.user;

    // Moving the clock two days separates the two possible starts of the seven days: counted from
    // creation they would end on 14 March, from the pickup on 16 March.
    m_now = support::OleDateAddDays(kNow, 2);
    PickupOutcome outcome = m_server->PickUp("CODE1", "buyer");
    EXPECT_EQ(outcome.result, PickupOutcome::Result::PickedUp);
    // Three lines are bound but only p1 and p2 were created; the pickup still succeeds and counts
    // p3 as missing.
    EXPECT_EQ(outcome.lines.size(), 2u);
    EXPECT_EQ(outcome.missing, 1u);
    // The notice reaches the client asynchronously, so the test waits for it instead of checking
    // once.
    EXPECT_TRUE(agent->WaitForNotice(link::NoticeKind::BoundLinesChanged));
    EXPECT_EQ(m_server->PickUp("CODE1", "buyer").result, PickupOutcome::Result::AlreadyPickedUp);
    for (const auto& line : lines()) {
        EXPECT_EQ(line.enabled, "真");
        EXPECT_EQ(line.expiresAt, "2025-03-16 09:05:00");  // seven days from the pickup
    }
    details = List(Send(*agent, Command::QueryPickupCode, {link::TextItem("CODE1")}));
    EXPECT_EQ(link::ItemText(details[6]), "真");
    EXPECT_EQ(link::ItemDateTime(details[7]), m_now.load());
    EXPECT_EQ(link::ItemText(details[8]), "buyer");
    EXPECT_EQ(link::ItemText(details[13]), "真");  // a bound line was missing

    EXPECT_EQ(Integer(*other, Command::DeletePickupCode, "CODE1"), -3);
    EXPECT_EQ(Integer(*agent, Command::DeletePickupCode, "CODE1"), 1);
    EXPECT_EQ(Send(*agent, Command::QueryPickupCode, {link::TextItem("CODE1")}), Bytes("\x01\x02\x01\x01"));
}

TEST_F(CodesTest, ExpiredCodeCannotBePickedUp) {
    auto agent = LoggedIn("agent");
    ASSERT_EQ(AddCode(*agent, "OLD", "", 0), 1);
    // PickUpCode is called on the store directly, so the test takes the lock itself. The time is
    // an argument too, so m_now stays put: day 31 is one past the code's 30.
    auto lock = m_server->GetStore().Lock();
    EXPECT_EQ(PickUpCode(m_server->GetStore(), "OLD", "buyer", support::OleDateAddDays(kNow, 31)).result,
              PickupOutcome::Result::Expired);
    EXPECT_EQ(PickUpCode(m_server->GetStore(), "NONE", "buyer", kNow).result, PickupOutcome::Result::NotFound);
}

TEST_F(CodesTest, VoucherLifecycle) {
    auto agent = LoggedIn("agent");
    auto other = LoggedIn("other");
    ItemList created = CreateVoucher(*agent, 12.5);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(link::ItemText(created[0]), "生成卡密返回");
    EXPECT_EQ(link::ItemInt(created[1]), 1);
    const std::string voucher = link::ItemText(created[2]);
    EXPECT_EQ(voucher.size(), 24u);
    // The voucher is paid for at creation: 100 - 12.5 = 87.5.
    EXPECT_EQ(link::ItemReal(Send(*agent, Command::GetBalance)), 87.5);

    EXPECT_EQ(Real(*other, Command::VoucherBalance, voucher), 12.5);
    EXPECT_EQ(Real(*other, Command::VoucherBalance, "WRONG"), -2.0);
    EXPECT_EQ(Integer(*other, Command::BanVoucher, voucher), -4);
    EXPECT_EQ(Integer(*agent, Command::BanVoucher, voucher), 1);
    // A ban answers -4 in place of the amount but keeps the amount, which the unban below brings
    // back.
    EXPECT_EQ(Real(*agent, Command::VoucherBalance, voucher), -4.0);
    EXPECT_EQ(Integer(*agent, Command::UnbanVoucher, voucher), 1);
    EXPECT_EQ(Real(*agent, Command::VoucherBalance, voucher), 12.5);
    {
        // The block releases the store lock before the next requests go to the server.
        auto lock = m_server->GetStore().Lock();
        EXPECT_EQ(RedeemVoucher(m_server->GetStore(), voucher, "buyer", kNow), protocol::VoucherBalanceCode::Balance);
    }
    EXPECT_EQ(Real(*agent, Command::VoucherBalance, voucher), -3.0);
    EXPECT_EQ(Integer(*agent, Command::BanVoucher, voucher), -3);
    EXPECT_EQ(Integer(*agent, Command::UnbanVoucher, "WRONG"), -2);
}

TEST_F(CodesTest, VoucherCreationResults) {
    auto agent = LoggedIn("agent");
    // The cases run in this order on one account: 0.0000002 is charged before the last one, so
    // slightly less than 100 is left and a voucher of 100 is refused with -4. The two tiny amounts
    // lie on either side of the smallest one accepted.
    struct Case {
        double amount;
        int result;
    } cases[] = {{0.0, -3}, {-5.0, -3}, {0.0000001, -3}, {0.0000002, 1}, {100.0, -4}};
    for (const auto& c : cases) {
        ItemList created = CreateVoucher(*agent, c.amount);
        ASSERT_EQ(created.size(), 3u);
        EXPECT_EQ(link::ItemInt(created[1]), c.result) << c.amount;
        EXPECT_EQ(link::ItemText(created[2]).empty(), c.result != 1);
    }
    auto admin = LoggedIn("admin");
    // The fixture gives admin a balance of 0, so this voucher could not be paid for if the charge
    // applied.
    EXPECT_EQ(link::ItemInt(CreateVoucher(*admin, 100.0)[1]), 1);  // administrators are not charged
}

}  // namespace
}  // namespace qmesh::central::testing
