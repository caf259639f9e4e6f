// The 提货码管理, 卡密管理 and 日志输出/余额明细 pages against qmesh-central: the code list and details, deleting one
// code and the expired ones (with a loopback clock site), vouchers, and the balance statement with its chart.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QtCharts/QChart>
#include <chrono>
#include <cstdio>

#include "central/ledger.h"
#include "codes/balance_chart.h"
#include "codes/cut_text_tips.h"
#include "codes/log_balance_page.h"
#include "codes/pickup_codes_page.h"
#include "codes/statement_model.h"
#include "codes/vouchers_page.h"
#include "console_fixture.h"
#include "netpeers/local_web.h"
#include "shell/column_widths.h"
#include "shell/controls.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;

// A fixed moment that the helpers date their records from, so expected texts can name exact dates.
// The clock page in DeleteExpiredCodesByTheNetworkClock is set to match it: 01:05 GMT plus 8 hours
// is 09:05 here.
const double kNow = support::OleDateFromCivil({2025, 3, 7, 9, 5, 0});
// The offset is added in seconds, not as a fraction of a day, so tests can sit one second either
// side of a limit. At(-30 * kDay) is 2025-02-05 09:05:00.
double At(int64_t secondsFromNow) {
    return support::OleDateFromSeconds(support::OleDateToSeconds(kNow) + secondsFromNow);
}
constexpr int64_t kDay = 86400;

// Expected texts in these tests use "\r\n", while a plain text box hands its lines back with "\n",
// so box contents go through shell::BoxText before they are compared.
std::string Text(const QPlainTextEdit* box) { return shell::BoxText(box->toPlainText()); }

std::vector<std::string> Items(const QListWidget* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(shell::U8(list->item(i)->text()));
    return items;
}

// The instance helpers write and read the server's store directly, under its lock, so a test can
// prepare records or check results without relying on what the console shows. The static helpers
// drive the pages as a user would and wait for the requests to end.
class CodesTest : public ConsoleFixture {
protected:
    // Clearing the calls after the login means a test's expected dialog list starts with its own
    // first action. Extra settings such as the clock url are pushed before this call, because the
    // console is started here.
    app::MainWindow* Start(const std::string& account = "admin") {
        app::MainWindow* window = LogIn(account);
        m_dialogs->ClearCalls();
        return window;
    }

    // ASSERT_TRUE in a void helper ends only the helper. A failed insert marks the test as failed,
    // but the test body goes on. The same holds for AddCode and Charge.
    void AddLine(const std::string& node, const std::string& user) {
        auto lock = m_server->GetStore().Lock();
        central::Line line;
        // The result is dereferenced unchecked, so the node must already be among the server's
        // known ones.
        line.serverId = m_server->GetStore().FindServer(node)->id;
        line.user = user;
        line.password = "pw";
        line.protocol = 1;
        line.expiresAt = At(30 * kDay);
        line.createdAt = At(-100);
        line.creator = "admin";
        line.address = "198.18.0.1/1080";
        ASSERT_TRUE(m_server->GetStore().InsertLine(line));
    }
    bool LineExists(const std::string& node, const std::string& user) {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().FindLine(m_server->GetStore().FindServer(node)->id, user).has_value();
    }
    // A code's lines run out lineDays after pickedUpAt, and that is what the expired-code tests
    // vary. expiresAt is the separate deadline of the code itself, by default 2025-03-17 09:05.
    // For a code not picked up, pass 0.0 as pickedUpAt; its buyer is left empty.
    void AddCode(const std::string& code, const std::string& boundLines, bool pickedUp, double pickedUpAt,
                 int lineDays = 30, double expiresAt = At(10 * kDay)) {
        central::PickupCode c;
        c.code = code;
        c.creator = "admin";
        c.codeExpiresAt = expiresAt;
        c.lineDays = lineDays;
        c.boundLines = boundLines;
        c.project = "原神";
        c.createdAt = support::OleDateFromCivil({2025, 3, 1, 8, 0, 0});
        c.pickedUp = pickedUp;
        c.pickedUpAt = pickedUpAt;
        c.pickedUpBy = pickedUp ? "buyer" : "";
        auto lock = m_server->GetStore().Lock();
        ASSERT_TRUE(m_server->GetStore().InsertCode(c));
    }
    bool CodeExists(const std::string& code) {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().FindCode(code).has_value();
    }
    // Goes through central::ChangeBalance instead of setting the balance, so that the change also
    // appears as a row of the account's statement, dated with the given time.
    void Charge(const std::string& account, double change, const std::string& description, double when) {
        auto lock = m_server->GetStore().Lock();
        ASSERT_TRUE(central::ChangeBalance(m_server->GetStore(), account, change, description, when));
    }
    // The account must exist, as the lookup is dereferenced unchecked. The value comes from the
    // store, so it can still be read after the console window is gone.
    double Balance(const std::string& account) {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().FindAccount(account)->balance;
    }
    // The event is delivered before the call returns, so tests can check button texts, Busy() and
    // immediate dialogs on the very next line without waiting.
    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // The wait's result is handed on, so a caller can assert it and stop when the page never comes
    // to rest.
    static bool Idle(codes::PickupCodesPage* page) {
        return WaitUntil([&] { return !page->Busy(); });
    }
    /// Chooses a code and waits for its details.
    static void Select(codes::PickupCodesPage* page, int row) {
        // The list signals a change only when the row differs from the current one, so selecting
        // the row that is already current asks the server for nothing.
        page->CodeList()->setCurrentRow(row);
        EXPECT_TRUE(Idle(page));
    }
    /// Clicks 刷新提货码 and waits for the list.
    static void Refresh(codes::PickupCodesPage* page) {
        Click(page->RefreshButton());
        EXPECT_TRUE(Idle(page));
    }
    /// Refreshes the code list, then runs 删除过期提货码 to its end with the dialogs' calls cleared first.
    static bool DeleteExpiredAfterRefresh(codes::PickupCodesPage* page, gui_support::ScriptedDialogs& dialogs) {
        // The deletion works on the codes the page has loaded, hence the refresh first. The calls
        // are cleared after it because a refresh can show a message of its own.
        Refresh(page);
        dialogs.ClearCalls();
        Click(page->DeleteExpiredButton());
        return Idle(page);
    }
};

TEST_F(CodesTest, CodeListAndDetails) {
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::PickupCodesPage* page = window->PickupCodesPage();

    Refresh(page);
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("没有查询到任何提货码", "数据为空", DialogIcon::None)}));
    EXPECT_EQ(page->CodeList()->count(), 0);
    m_dialogs->ClearCalls();
    // The fault covers one answer only. An empty list and a lost answer must give different
    // messages, and the next refresh works again.
    m_server->GetFaults().DropNextAnswers(1);  // an empty answer
    Refresh(page);
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("连接服务器失败", "  ", DialogIcon::None)}));

    const std::string bound =
        "10.0.0.1:8080&node1|198.18.0.1:1080:u1:pw1\r\n"
        "10.0.0.1:8080&node1|198.18.0.1:1080:bad\r\n";
    // The two codes differ only in their pickup, so the details of CODE-B must equal those of
    // CODE-A except for the picked-up flag and two extra lines with time and buyer.
    AddCode("CODE-A", bound, false, 0.0);
    AddCode("CODE-B", bound, true, support::OleDateFromCivil({2025, 3, 2, 21, 30, 0}));
    m_dialogs->ClearCalls();
    Refresh(page);
    EXPECT_EQ(Items(page->CodeList()), (std::vector<std::string>{"CODE-A", "CODE-B"}));

    const std::string lines =
        "\r\n\r\n线路信息：\r\n\r\n【服务器信息:10.0.0.1:8080&node1】\r\n198.18.0.1/1080/u1/pw1\r\n\r\n";
    Select(page, 0);
    // Zero trailing parts of a time are dropped: the creation at 08:00:00 reads "8时", while the
    // deadline at 09:05:00 reads "9时5分". The deadline is the default of ten days after March 7.
    EXPECT_EQ(Text(page->DetailBox()),
              "生成用户：admin\r\n线路协议：sock5\r\n提货码到期时间：2025年3月17日9时5分\r\n线路有效时间：30天\r\n"
              "绑定项目：原神\r\n提货码生成时间：2025年3月1日8时\r\n已被提取：假\r\n提取失败：假\r\n" +
                  lines);
    Select(page, 1);
    EXPECT_EQ(Text(page->DetailBox()),
              "生成用户：admin\r\n线路协议：sock5\r\n提货码到期时间：2025年3月17日9时5分\r\n线路有效时间：30天\r\n"
              "绑定项目：原神\r\n提货码生成时间：2025年3月1日8时\r\n已被提取：真\r\n提取失败：假\r\n"
              "提取时间：2025年3月2日21时30分\r\n提取用户：buyer\r\n" +
                  lines);

    // A code gone meanwhile, and a lost answer: messages, and the detail box keeps its text.
    {
        // The inner scope releases the store's lock before the page sends its next request to the
        // same server.
        auto lock = m_server->GetStore().Lock();
        ASSERT_TRUE(m_server->GetStore().DeleteCode("CODE-A"));
    }
    const std::string shown = Text(page->DetailBox());
    m_dialogs->ClearCalls();
    Select(page, 0);
    // Set only after the first selection has finished; otherwise the lost answer would hit the
    // query for CODE-A, and the message about a missing code would not be seen.
    m_server->GetFaults().DropNextAnswers(1);
    Select(page, 1);
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("提货码不存在，请刷新提货码列表", "  ", DialogIcon::None),
                                       DialogCall::Message("连接服务器失败", "  ", DialogIcon::None)}));
    EXPECT_EQ(Text(page->DetailBox()), shown);

    // Copy.
    m_dialogs->ClearCalls();
    Click(page->CopyButton());
    // The failed query did not undo the selection: row 1 is still chosen, so its code is copied
    // although its details could not be loaded again.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "CODE-B");
    // Clearing the selection leaves the list's current item in place. Copying must therefore go by
    // what is selected, or it would copy CODE-B again instead of reporting that nothing is chosen.
    page->CodeList()->clearSelection();
    Click(page->CopyButton());
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("已复制，直接粘贴即可", "  ", DialogIcon::None),
                                       DialogCall::Message("未选择提货码", "  ", DialogIcon::None)}));
}

TEST_F(CodesTest, DeleteSelectedCodeWithItsLines) {
    AddLine("node1", "u1");
    AddLine("node2", "u2");
    AddLine("node1", "bad");
    AddCode("CODE-A",
            "10.0.0.1:8080&node1|198.18.0.1:1080:u1:pw1\r\n"
            "10.0.0.1:8080&node1|198.18.0.1:1080:bad\r\n"  // three ":"-parts: left alone, still counted
            "10.0.0.2:8080&node2|198.18.2.1:1080:u2:pw2\r\n",
            false, 0.0);
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::PickupCodesPage* page = window->PickupCodesPage();
    Refresh(page);
    Select(page, 0);
    m_dialogs->ClearCalls();

    // No: nothing is deleted.
    m_dialogs->QueueYesNo(false);
    Click(page->DeleteSelectedButton());
    EXPECT_EQ(m_dialogs->CallCount(), 1u);
    EXPECT_TRUE(CodeExists("CODE-A"));
    EXPECT_TRUE(LineExists("node1", "u1"));

    m_dialogs->ClearCalls();
    Click(page->DeleteSelectedButton());
    ASSERT_TRUE(Idle(page));
    const auto calls = m_dialogs->Calls();
    // Stops here if fewer calls were made, because the next checks index into the list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0],
              DialogCall::YesNo("确认删除选中提货码？提货码绑定的线路越多，删除时长越长，耐心等待结果即可！\r\n"
                                "注意删除提货码会将绑定的线路一并删除！！！",
                                "请确认", DialogIcon::Question));
    // The total counts the three entries bound to the code, while successes and failures count
    // only the deletions tried: u1 and u2 succeed, and the malformed entry appears in neither
    // number.
    EXPECT_EQ(calls[1],
              DialogCall::Message("提货码删除返回：真\r\n提货码绑定线路总数：3\r\n删除成功：2，删除失败：0\r\n"
                                  "如果删除成功数量不等于总数，请到总览中搜索提货码手动删除相关线路",
                                  "删除结果", DialogIcon::None));
    EXPECT_EQ(calls[2], DialogCall::Message("没有查询到任何提货码", "数据为空", DialogIcon::None));  // the refresh
    EXPECT_FALSE(CodeExists("CODE-A"));
    EXPECT_FALSE(LineExists("node1", "u1"));
    EXPECT_FALSE(LineExists("node2", "u2"));
    // The line "bad" exists on node1, but its entry could not be read in full, so nothing may be
    // deleted on the strength of it.
    EXPECT_TRUE(LineExists("node1", "bad"));
    EXPECT_TRUE(page->DeleteSelectedButton()->isEnabled());
    EXPECT_TRUE(page->DeleteExpiredButton()->isEnabled());
    EXPECT_EQ(page->DeleteSelectedButton()->text().toStdString(), "删除选中提货码");
    // The log may be filled after the page is idle. The wait's result is ignored because the
    // checks below fail with the whole log text if the entry never came.
    WaitUntil([&] { return Text(window->LogBalancePage()->LogBox()).find("u2|成功") != std::string::npos; });
    const std::string log = Text(window->LogBalancePage()->LogBox());
    EXPECT_NE(log.find("删除提货码线路：198.18.0.1:1080|u1|成功"), std::string::npos) << log;
    EXPECT_NE(log.find("删除提货码线路：198.18.2.1:1080|u2|成功"), std::string::npos) << log;
    // The log names the address and user of a deleted line, but its password must not get there.
    EXPECT_EQ(log.find("pw1"), std::string::npos);
}

TEST_F(CodesTest, DeletionNeedsTheRight) {
    // The account may list and query codes but has no right to delete them. Both buttons must
    // refuse by themselves instead of leaving it to the server.
    AddAccount("clerk", central::kRoleAgent, 0.0, 30, "通讯_枚举所有提货码,通讯_查询提货码");
    AddCode("CODE-A", "", false, 0.0);
    app::MainWindow* window = Start("clerk");
    ASSERT_NE(window, nullptr);
    codes::PickupCodesPage* page = window->PickupCodesPage();
    Click(page->DeleteSelectedButton());
    Click(page->DeleteExpiredButton());
    // The code list was not loaded and nothing is selected, yet only the missing right is
    // reported. The right is thus checked before the list, the selection and any confirmation.
    const DialogCall noRight = DialogCall::Message("当前用户没有删除提货码权限", "权限不足", DialogIcon::None);
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{noRight, noRight}));
}

TEST_F(CodesTest, DeleteExpiredCodesByTheNetworkClock) {
    netpeers::LocalWeb clock;
    clock.SetPage("/", {});
    clock.SetDate("Fri, 07 Mar 2025 01:05:00 GMT");  // + 8 hours: the server's now, 2025-03-07 09:05:00
    // Must come before Start(), which launches the console with these settings.
    m_extraSettings.push_back({"clock", "url", clock.Url()});
    AddLine("node1", "u1");
    // Picked up on 2025-02-05 at 09:04:59 with 30 days of line time, so the lines ran out at
    // 09:04:59 on March 7, one second before the clock's 09:05:00. This is the only code of the
    // four that is to be deleted.
    AddCode("RAN-OUT", "10.0.0.1:8080&node1|198.18.0.1:1080:u1:pw1\r\n", true, At(-30 * kDay - 1));
    // Runs out at exactly the clock's time, which does not count as expired: the limit has to be
    // passed, not just reached.
    AddCode("EXACT", "", true, At(-30 * kDay));
    // Its lines ran out 60 days ago, but the code's own deadline also passed, one second ago. The
    // test expects such a code to be kept.
    AddCode("CODE-EXPIRED", "", true, At(-90 * kDay), 30, At(-1));
    AddCode("NEW", "", false, 0.0);
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::PickupCodesPage* page = window->PickupCodesPage();
    // The codes exist on the server but the page has not loaded them. The run works from the
    // page's list, so it asks for a refresh instead of fetching one.
    Click(page->DeleteExpiredButton());
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("无提货码，请先刷新", "  ", DialogIcon::None)}));

    ASSERT_TRUE(DeleteExpiredAfterRefresh(page, *m_dialogs));
    // One result message for each code deleted, with the code in its title. Unlike the deletion of
    // a selected code, this run asks for no confirmation and tells of no code that it keeps.
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message(
                                      "提货码删除返回：真\r\n提货码绑定线路总数：1\r\n删除成功：1  失败：0\r\n"
                                      "如果删除成功数量不等于总数，请到总览中搜索提货码手动删除相关线路",
                                      "删除结果：RAN-OUT", DialogIcon::None)}));
    EXPECT_FALSE(CodeExists("RAN-OUT"));
    EXPECT_FALSE(LineExists("node1", "u1"));
    for (const char* code : {"EXACT", "CODE-EXPIRED", "NEW"}) EXPECT_TRUE(CodeExists(code)) << code;
    EXPECT_EQ(page->CodeList()->count(), 4);  // not refreshed
    EXPECT_TRUE(page->DeleteExpiredButton()->isEnabled());
    EXPECT_EQ(page->DeleteExpiredButton()->text().toStdString(), "删除过期提货码");
}

// No [clock] url: the central server's clock decides, and the log says so.
TEST_F(CodesTest, DeleteExpiredCodesByTheServerClockWhenNoNetworkClockIsSet) {
    // The pickup 60 days ago plus 30 days of line time ended 30 days ago, far enough back for the
    // outcome not to depend on seconds. With no lines bound, the code itself is still deleted and
    // reported.
    AddCode("RAN-OUT", "", true, At(-60 * kDay));
    AddCode("NEW", "", false, 0.0);
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::PickupCodesPage* page = window->PickupCodesPage();
    ASSERT_TRUE(DeleteExpiredAfterRefresh(page, *m_dialogs));
    EXPECT_FALSE(CodeExists("RAN-OUT"));
    EXPECT_TRUE(CodeExists("NEW"));
    ASSERT_EQ(m_dialogs->CallCount(), 1u);
    const std::string log = Text(window->LogBalancePage()->LogBox());
    EXPECT_NE(log.find("未设置网络时间（[clock] url），以中央服务器时间为准"), std::string::npos) << log;
}

TEST_F(CodesTest, DeleteExpiredCodesWithoutAClockDeletesNothing) {
    // An address is set but nothing is expected to answer on this port. A clock that is set and
    // fails must stop the deletion; the server's clock steps in only when no address is set, as
    // the test above shows.
    m_extraSettings.push_back({"clock", "url", "http://127.0.0.1:1/"});
    AddCode("RAN-OUT", "", true, At(-60 * kDay));
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::PickupCodesPage* page = window->PickupCodesPage();
    ASSERT_TRUE(DeleteExpiredAfterRefresh(page, *m_dialogs));
    EXPECT_EQ(m_dialogs->CallCount(), 0u);
    EXPECT_TRUE(CodeExists("RAN-OUT"));
    // A run given up for lack of a time must still give both buttons back, with their usual text.
    EXPECT_TRUE(page->DeleteExpiredButton()->isEnabled());
    EXPECT_TRUE(page->DeleteSelectedButton()->isEnabled());
    EXPECT_EQ(page->DeleteExpiredButton()->text().toStdString(), "删除过期提货码");
}

// A long run of 删除过期提货码 reports its progress, leaves the window taking input and stops at its button.
TEST_F(CodesTest, DeletingExpiredCodesCanBeStoppedAndTheWindowTakesInputMeanwhile) {
    constexpr int kCodes = 40;
    std::vector<std::string> codes;
    for (int i = 0; i < kCodes; ++i) {
        char code[32];
        std::snprintf(code, sizeof code, "EXPIREDWWWWWWWW%03d", i);  // 18 characters, as issued codes have
        codes.push_back(code);
        // Neither bound line is in the store. The entries give the run line deletions to attempt
        // for each code, which helps it last long enough to be stopped half-way.
        AddCode(code,
                "10.0.0.1:8080&node1|198.18.0.1:1080:gone1:pw\r\n10.0.0.1:8080&node1|198.18.0.1:1080:gone2:pw\r\n",
                true, At(-60 * kDay));
    }
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::PickupCodesPage* page = window->PickupCodesPage();
    // The page must be the current tab of a visible window to be laid out; otherwise the width
    // check below would measure a list without its real size.
    window->Tabs()->setCurrentWidget(page);
    window->show();
    Refresh(page);
    ASSERT_EQ(page->CodeList()->count(), kCodes);
    // The list shows a whole code.
    QCoreApplication::processEvents();
    EXPECT_GE(page->CodeList()->viewport()->width(),
              page->CodeList()->fontMetrics().horizontalAdvance(shell::Q(codes.back())));

    // Switched on after the refresh, so that only the deletion run is slowed.
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(20));  // a run of several seconds
    m_dialogs->ClearCalls();
    Click(page->DeleteExpiredButton());
    EXPECT_EQ(page->DeleteExpiredButton()->text().toStdString(), "停止");
    EXPECT_FALSE(page->DeleteSelectedButton()->isEnabled()) << "the other deletion waits";
    // Past the first code.
    ASSERT_TRUE(WaitUntil([&] {
        // The slash in the second test matters: "检查进度：1/40" is the first code, while "检查进度：10/40"
        // also begins with a 1 but is well past it.
        const QString progress = page->ProgressLabel()->text();
        return progress.startsWith(QStringLiteral("检查进度：")) &&
               !progress.startsWith(QStringLiteral("检查进度：1/"));
    }));

    // Meanwhile the page answers a click.
    page->CodeList()->clearSelection();
    Click(page->CopyButton());
    // Shows that the click above was answered while the run was still going on, not after its end.
    ASSERT_TRUE(page->Busy());
    // Only the last call is compared, because the run puts its own result messages into the same
    // list as it deletes codes.
    EXPECT_EQ(m_dialogs->Calls().back(), DialogCall::Message("未选择提货码", "  ", DialogIcon::None));

    Click(page->DeleteExpiredButton());  // 停止
    ASSERT_TRUE(Idle(page));
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(page->ProgressLabel()->text().toStdString(), "已停止");
    EXPECT_EQ(page->DeleteExpiredButton()->text().toStdString(), "删除过期提货码");
    EXPECT_TRUE(page->DeleteExpiredButton()->isEnabled());
    EXPECT_TRUE(page->DeleteSelectedButton()->isEnabled());
    int left = 0;
    for (const std::string& code : codes) left += CodeExists(code) ? 1 : 0;
    // Stopped soon after the first code, the run must leave at least 20 of the 40. The last code
    // still being there confirms that it did not go on to the end.
    EXPECT_GE(left, kCodes / 2) << "the run ended at its next step";
    EXPECT_TRUE(CodeExists(codes.back()));
}

TEST_F(CodesTest, VoucherInputsAreCheckedBeforeAnyRequest) {
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::VouchersPage* page = window->VouchersPage();
    // A valid count, so that the amount alone is the reason for each refusal below.
    page->CountEdit()->setText("2");
    // Text that is no number is refused with the same message as zero or a negative amount, and so
    // is 0.0000001, although it is above zero as typed.
    for (const char* amount : {"0", "-5", "abc", "0.0000001"}) {
        m_dialogs->ClearCalls();
        page->AmountEdit()->setText(amount);
        Click(page->CreateButton());
        EXPECT_EQ(m_dialogs->Calls(),
                  (std::vector<DialogCall>{DialogCall::Message("金额不能小于等于0", "", DialogIcon::None)}))
            << amount;
        EXPECT_FALSE(page->Busy());
    }
    m_dialogs->ClearCalls();
    page->AmountEdit()->setText("0.5");
    page->CountEdit()->setText("0");
    Click(page->CreateButton());
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("数量不能小于等于0", "", DialogIcon::None)}));
    EXPECT_TRUE(Text(page->CreationLog()).empty());

    // A count beyond an integer is refused as it is, not cut down to one.
    m_dialogs->ClearCalls();
    page->AmountEdit()->setText("1000000");
    page->CountEdit()->setText("99999999999");
    Click(page->CreateButton());
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("数量不能大于2147483647", "", DialogIcon::None)}));
    EXPECT_FALSE(page->Busy());

    // More than 100 vouchers are confirmed first; "no" sends nothing.
    m_dialogs->ClearCalls();
    page->AmountEdit()->setText("0.5");
    page->CountEdit()->setText("101");
    m_dialogs->QueueYesNo(false);
    Click(page->CreateButton());
    // 101 times 0.5 makes the 50.5 in the question. It appears within the click itself, so a run
    // this large is confirmed without first reading the balance, as smaller runs do.
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::YesNo("将生成 101 张卡密，共 50.5 元，确定吗？",
                                                                             "请确认", DialogIcon::Question)}));
    EXPECT_FALSE(page->Busy());
    EXPECT_TRUE(Text(page->CreationLog()).empty());
    EXPECT_EQ(page->CreateButton()->text().toStdString(), "生成卡密");
}

TEST_F(CodesTest, VouchersAreCreatedLookedUpBannedAndUnbanned) {
    app::MainWindow* window = Start();
    ASSERT_NE(window, nullptr);
    codes::VouchersPage* page = window->VouchersPage();
    page->AmountEdit()->setText("12.5");
    page->CountEdit()->setText("2");
    page->RemarkEdit()->setText("活动");
    Click(page->CreateButton());
    // The balance is read first (the button waits), then the run goes with the button reading "停止".
    ASSERT_TRUE(WaitUntil([&] { return page->CreateButton()->text() == QStringLiteral("停止") || !page->Busy(); }));
    // The wait above also ends when the page falls idle without starting a run. This check tells
    // the two cases apart.
    EXPECT_EQ(page->CreateButton()->text().toStdString(), "停止");
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    EXPECT_EQ(page->CreateButton()->text().toStdString(), "生成卡密");
    EXPECT_EQ(page->CreationProgressLabel()->text().toStdString(), "生成进度：2/2");
    const std::vector<std::string> created = support::SplitTextCopy(Text(page->CreationLog()), "\r\n");
    // Four parts are a heading, a rule of 50 "=" and one line for each of the two vouchers.
    ASSERT_EQ(created.size(), 4u) << Text(page->CreationLog());
    // Only the beginning is compared, since the creation time that follows changes from run to
    // run.
    EXPECT_EQ(created[0].rfind("生成数量：2，生成时间：", 0), 0u) << created[0];
    EXPECT_EQ(created[1], std::string(50, '='));
    std::vector<std::string> vouchers;
    for (size_t i = 2; i < 4; ++i) {
        // The voucher itself is whatever stands before the three spaces and the amount. It is cut
        // out here to be used in the lookups below.
        const size_t tail = created[i].find("   卡密金额:12.5");
        ASSERT_NE(tail, std::string::npos) << created[i];
        vouchers.push_back(created[i].substr(0, tail));
    }
    WaitUntil([&] { return Text(window->LogBalancePage()->LogBox()).find("卡密金额") != std::string::npos; });
    const std::string log = Text(window->LogBalancePage()->LogBox());
    EXPECT_NE(log.find("   卡密金额:12.5"), std::string::npos) << log;
    // The log records that vouchers of this amount were made, but must not hold the text that
    // could be redeemed.
    for (const std::string& v : vouchers) EXPECT_EQ(log.find(v), std::string::npos) << "voucher text in the log";

    // Lookup: the empty line is skipped but counted; a leading empty line makes the counter 0.
    page->InputBox()->setPlainText(shell::Q(vouchers[0] + "\n\n" + vouchers[1]));
    EXPECT_EQ(page->CountLabel()->text().toStdString(), "当前卡密数量：3");
    Click(page->QueryButton());
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    EXPECT_EQ(Text(page->ResultBox()), vouchers[0] + "   卡密余额:12.5\r\n" + vouchers[1] + "   卡密余额:12.5\r\n");

    // One real voucher and one unknown: each line gets its own result, and the unknown one does
    // not end the batch.
    page->InputBox()->setPlainText(shell::Q(vouchers[0] + "\nNO-SUCH"));
    m_dialogs->ClearCalls();
    Click(page->BanButton());
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    EXPECT_EQ(
        m_dialogs->Calls(),
        (std::vector<DialogCall>{DialogCall::YesNo("确认批量封禁左侧这些卡密吗？", "请确认", DialogIcon::Question)}));
    EXPECT_EQ(Text(page->ResultBox()), vouchers[0] + "   封禁成功\r\nNO-SUCH   错误的卡密\r\n");
    // A lookup after the ban shows the ban in place of the balance, which proves the change
    // reached the server and not just the result box.
    Click(page->QueryButton());
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    EXPECT_EQ(Text(page->ResultBox()), vouchers[0] + "   卡密被封禁\r\nNO-SUCH   错误的卡密\r\n");
    Click(page->UnbanButton());
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    EXPECT_EQ(Text(page->ResultBox()), vouchers[0] + "   解封成功\r\nNO-SUCH   错误的卡密\r\n");

    // No: nothing changes.
    m_dialogs->QueueYesNo(false);
    Click(page->BanButton());
    EXPECT_FALSE(page->Busy());
    EXPECT_EQ(Text(page->ResultBox()), vouchers[0] + "   解封成功\r\nNO-SUCH   错误的卡密\r\n");

    page->InputBox()->setPlainText(shell::Q("\n" + vouchers[0]));
    EXPECT_EQ(page->CountLabel()->text().toStdString(), "当前卡密数量：0");
}

TEST_F(CodesTest, VouchersBeyondTheBalanceFailAndTheTitleIsRefreshed) {
    app::MainWindow* window = Start("agent");  // balance 12.5
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return window->windowTitle().contains(QStringLiteral("12.50")); }));
    // Changes the balance on the server behind the console's back. The title still says 12.50, so
    // the 7.00 expected at the end can only come from a fresh read.
    ChangeAccount("agent", [](central::Account& a) { a.balance = 7.0; });
    codes::VouchersPage* page = window->VouchersPage();
    page->AmountEdit()->setText("10");
    page->CountEdit()->setText("3");
    m_dialogs->ClearCalls();
    // The balance does not cover the run: asked first, and "no" sends nothing.
    m_dialogs->QueueYesNo(false);
    Click(page->CreateButton());
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));  // the balance was read
    // Three vouchers are far below the count that needs confirming. The question comes because 3
    // times 10 is 30, more than the account holds.
    const DialogCall question =
        DialogCall::YesNo("将生成 3 张卡密，共 30 元，确定吗？", "请确认", DialogIcon::Question);
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{question}));
    EXPECT_TRUE(Text(page->CreationLog()).empty());
    Click(page->CreateButton());  // yes
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{question, question}));
    const std::vector<std::string> lines = support::SplitTextCopy(Text(page->CreationLog()), "\r\n");
    ASSERT_EQ(lines.size(), 5u);
    // The run does not end at the first refusal: each of the three vouchers is tried and gets its
    // own line after the heading and the rule.
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(lines[i], "生成卡密失败:余额不足");
    EXPECT_TRUE(WaitUntil([&] { return window->windowTitle().contains(QStringLiteral("当前账户余额:7.00")); }))
        << window->windowTitle().toStdString();
}

// A voucher run shows its progress and stops at its button; a page that goes mid-run ends its run at once.
TEST_F(CodesTest, AVoucherRunStopsAtItsButtonAndWhenThePageGoes) {
    app::MainWindow* window = Start("agent");  // balance 12.5
    ASSERT_NE(window, nullptr);
    codes::VouchersPage* page = window->VouchersPage();
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(10));  // 1000 vouchers take 10 s or more
    // 1000 times 0.01 is 10, which the balance of 12.5 covers. The question is asked for the count
    // alone, and the run cannot end early for lack of money.
    page->AmountEdit()->setText("0.01");
    page->CountEdit()->setText("1000");
    Click(page->CreateButton());
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::YesNo("将生成 1000 张卡密，共 10 元，确定吗？",
                                                                             "请确认", DialogIcon::Question)}));
    EXPECT_EQ(page->CreateButton()->text().toStdString(), "停止");
    // The heading and the rule are taken off the number of log lines, so a log of five lines means
    // three vouchers.
    auto created = [&] { return support::SplitTextCopy(Text(page->CreationLog()), "\r\n").size() - 2; };
    ASSERT_TRUE(WaitUntil([&] { return created() >= 3; }));
    EXPECT_EQ(page->CreationProgressLabel()->text().toStdString().rfind("生成进度：", 0), 0u);
    Click(page->CreateButton());  // 停止
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    EXPECT_EQ(page->CreateButton()->text().toStdString(), "生成卡密");
    const std::string progress = page->CreationProgressLabel()->text().toStdString();
    EXPECT_EQ(progress.rfind("已停止，生成进度：", 0), 0u) << progress;
    // Read once the page is idle, when the count can no longer change. The label and the server's
    // balance must agree with it, so a voucher whose answer was due at the stop may not be lost: 3
    // created would mean "3/1000" and 12.47.
    const size_t createdBeforeStop = created();
    EXPECT_LT(createdBeforeStop, 500u);
    EXPECT_EQ(progress, "已停止，生成进度：" + std::to_string(createdBeforeStop) + "/1000");
    // Compared with a tolerance because 0.01 has no exact binary form and the charges add up their
    // rounding.
    EXPECT_NEAR(Balance("agent"), 12.5 - 0.01 * static_cast<double>(createdBeforeStop), 1e-6);

    // Again, and the window goes mid-run: the page's run ends with it, and nothing is created afterwards.
    Click(page->CreateButton());
    ASSERT_TRUE(WaitUntil([&] { return created() >= 3; }));
    // Destroys the window, so window, page and the created() helper may not be used from here on.
    // The server stays up, and the balance is read from its store.
    m_console.reset();
    const double left = Balance("agent");
    // A full second run would cost 10 and leave at most 2.5, even without what the first run
    // spent.
    EXPECT_GT(left, 2.5) << "the second run did not go on to its end";
    // With answers delayed by 10 ms, this leaves time for several more vouchers to be charged if
    // anything were still running.
    QTest::qWait(100);
    EXPECT_EQ(Balance("agent"), left);
}

TEST_F(CodesTest, StatementFillsTheListAndTheChart) {
    app::MainWindow* window = Start("agent");
    ASSERT_NE(window, nullptr);
    codes::LogBalancePage* page = window->LogBalancePage();
    codes::StatementModel* model = page->Statement();

    // Before the first refresh and for an empty statement the chart says so instead of showing bare axes.
    EXPECT_EQ(page->Chart()->Hint(), "尚未获取余额明细");
    // An empty statement: an empty list and no message.
    page->RefreshStatement();
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    // Lets pending events run before the rows and the chart are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(m_dialogs->CallCount(), 0u);
    EXPECT_EQ(page->Chart()->Hint(), "暂无可显示的余额变动");

    // Widths kept from an earlier session, the time column too narrow for a time: the fill widens it again.
    ASSERT_TRUE(shell::ApplyColumnWidths(page->StatementList(), "30,60,65,65,75,60,500"));

    // The agent starts with 12.5, so this charge leaves 2.5 and the refund below leaves 5. The
    // newest row therefore reads 5 after, 2.5 changed, 2.5 before.
    Charge("agent", -10, "生成线路", support::OleDateFromCivil({2025, 3, 7, 9, 5, 0}));
    Charge("agent", 2.5, "删除线路退款", support::OleDateFromCivil({2025, 3, 7, 21, 0, 0}));
    // Two quick clicks: the rows of exactly one statement.
    QTest::mouseClick(page->RefreshStatementLabel(), Qt::LeftButton);
    QTest::mouseClick(page->RefreshStatementLabel(), Qt::LeftButton);
    // The row count is part of the condition so that an idle moment before the rows arrive does
    // not end the wait. Two overlapping refreshes that both added their rows would give four
    // instead of two.
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy() && model->rowCount() > 0; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(model->rowCount(), 2);
    auto cell = [&](int row, int column) { return model->index(row, column).data().toString().toStdString(); };
    // Newest first, as the server keeps them.
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 1), "2025/3/7 21:00:00");
    EXPECT_EQ(cell(0, 2), "5");
    EXPECT_EQ(cell(0, 3), "2.5");
    EXPECT_EQ(cell(0, 4), "2.5");
    EXPECT_EQ(cell(0, 6), "删除线路退款");
    EXPECT_EQ(cell(1, 1), "2025/3/7 09:05:00");
    EXPECT_EQ(cell(1, 3), "-10");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString().toStdString(), "最终余额");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);
    // Filling the list widens the time column where it is too narrow, but leaves the kept width of
    // the last column alone.
    EXPECT_EQ(page->StatementList()->columnWidth(6), 500);
    EXPECT_GT(page->StatementList()->columnWidth(1),
              page->StatementList()->fontMetrics().horizontalAdvance(QStringLiteral("2025/3/7 21:00:00")));
    EXPECT_EQ(page->Chart()->Hint(), "");
    EXPECT_EQ(page->Chart()->MarkerCount(), 2);
    // Two balances make three points: the line holds 2.5 until the second change and then rises to
    // 5, which needs one corner in between.
    EXPECT_EQ(page->Chart()->StepPointCount(), 3);

    // A CSV of the same rows.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("statement.csv"));
    ASSERT_TRUE(page->ExportStatementCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string csv = file.readAll().toStdString();
    // Matching from position 0 also shows that the file starts directly with the header, without a
    // byte order mark. The file is opened without text translation, so the "\r\n" is what was
    // written.
    EXPECT_EQ(csv.rfind("序,时间,最终余额,变更金额,操作前余额,操作结果,操作原因\r\n1,2025/3/7 21:00:00,5,2.5,2.5,", 0),
              0u)
        << csv;

    // Exported through the list's menu: the operator is told where the file went, or that it could not be written.
    const std::string chosen = dir.filePath(QStringLiteral("明细.csv")).toStdString();
    // The folder does not exist, so the file cannot be created and the export has to report it.
    const std::string unwritable = dir.filePath(QStringLiteral("no-such-folder/明细.csv")).toStdString();
    m_dialogs->ClearCalls();
    // The queued text is the path that the scripted save dialog returns as the operator's choice.
    m_dialogs->QueueText(chosen);
    page->ExportStatement();
    m_dialogs->QueueText(unwritable);
    page->ExportStatement();
    const DialogCall ask = DialogCall::SaveFile("导出余额明细", "余额明细.csv", "CSV (*.csv)");
    EXPECT_EQ(
        m_dialogs->Calls(),
        (std::vector<DialogCall>{ask, DialogCall::Message("余额明细已导出至：" + chosen, " ", DialogIcon::Information),
                                 ask, DialogCall::Message("无法写入文件：" + unwritable, " ", DialogIcon::Warning)}));
    EXPECT_TRUE(QFile::exists(shell::Q(chosen)));
    m_dialogs->ClearCalls();

    // A lost answer: the message, and an empty list.
    m_server->GetFaults().DropNextAnswers(1);
    page->RefreshStatement();
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy(); }));
    // The message may be shown after the page is no longer busy, so it is waited for separately.
    ASSERT_TRUE(m_dialogs->WaitForCalls(1));
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("获取余额明细失败！", "", DialogIcon::None)}));
    // A failed refresh clears the old rows, unlike the code details, which keep their text. The
    // chart goes back to "not fetched yet" and does not claim that there were no changes.
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(page->Chart()->MarkerCount(), 0);
    EXPECT_EQ(page->Chart()->Hint(), "尚未获取余额明细");
}

TEST_F(CodesTest, ChartTipNamesTheRow) {
    app::MainWindow* window = Start("agent");
    ASSERT_NE(window, nullptr);
    codes::LogBalancePage* page = window->LogBalancePage();
    Charge("agent", -10, "生成线路", support::OleDateFromCivil({2025, 3, 7, 9, 5, 0}));
    // The chart needs a laid-out, visible page, since the test works with the real position of its
    // plot area.
    window->Tabs()->setCurrentWidget(page);
    window->show();
    page->RefreshStatement();
    ASSERT_TRUE(WaitUntil([&] { return !page->Busy() && page->Chart()->MarkerCount() == 1; }));
    QCoreApplication::processEvents();
    codes::BalanceChart* chart = page->Chart();
    // The only marker sits in the middle of the padded ranges.
    const QRectF plot = chart->chart()->plotArea();
    // The plot area is given in the chart's own coordinates, while TipAt takes a point in the view
    // widget, so the centre is mapped through the scene.
    const QPoint centre = chart->mapFromScene(chart->chart()->mapToScene(plot.center()));
    EXPECT_EQ(chart->TipAt(centre), "序 1  2025/3/7 09:05:00\n变更金额：-10  最终余额：2.5\n生成线路");
    // A point in the corner, away from the marker, gives an empty tip.
    EXPECT_EQ(chart->TipAt(QPoint(1, 1)), "");

    // A list cell too narrow for its text shows the whole text as its tooltip; one whose text fits shows none.
    QTreeView* list = page->StatementList();
    // Narrowed only after the statement has loaded, because filling the list would widen the time
    // column again.
    list->setColumnWidth(1, 40);  // the last column stretches to the list's width
    const QModelIndex cut = page->Statement()->index(0, 1);
    const QModelIndex fits = page->Statement()->index(0, 0);
    auto* tips = qobject_cast<codes::CutTextTips*>(list->itemDelegate());
    ASSERT_NE(tips, nullptr);
    EXPECT_TRUE(tips->TextIsCut(list, cut));
    EXPECT_FALSE(tips->TextIsCut(list, fits));
    const QPoint cell = list->visualRect(cut).center();
    // Sent straight to the viewport, where an item view receives its tooltip events, so the test
    // does not depend on a resting mouse pointer or the tooltip delay.
    QHelpEvent help(QEvent::ToolTip, cell, list->viewport()->mapToGlobal(cell));
    QApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text().toStdString(), "2025/3/7 09:05:00");
}

}  // namespace
}  // namespace qmesh::gui_tests
