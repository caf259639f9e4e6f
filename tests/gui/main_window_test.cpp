// The main window frame: pages and their order, what an agent sees, the title line, the boxes emptied at
// creation, the limit fields, closing.
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "central/store.h"
#include "console_fixture.h"
#include "generation/line_add_page.h"
#include "servers/projects.h"
#include "shell/activity_log.h"
#include "shell/form_state.h"
#include "support/text.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;

// Tests log in through the console and work on the window that LogIn returns, asserting it is not
// null before use. Resetting m_console ends that session, so a test that goes on afterwards logs
// in again and takes the new pointer.
class MainWindowTest : public ConsoleFixture {};

// Returns one flag per tab in index order. A hidden tab keeps its index, so {true, true, true,
// false, false, true} means that pages 3 and 4 are hidden while the last is still page 5.
std::vector<bool> VisibleTabs(QTabWidget* tabs) {
    std::vector<bool> visible;
    for (int i = 0; i < tabs->count(); ++i) visible.push_back(tabs->isTabVisible(i));
    return visible;
}

TEST_F(MainWindowTest, SixPagesInOrder) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(1295, 667));
    // The login window is gone once the main window is up; after a failed login it is the other
    // way round.
    EXPECT_EQ(m_console->GetLoginWindow(), nullptr);
    auto* tabs = Find<QTabWidget>(window, "高级选择夹1");
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
    EXPECT_EQ(titles,
              (QStringList{"总览", "线路添加", "提货码管理", "卡密管理", "线路服务器设置", "日志输出/余额明细"}));
    EXPECT_TRUE(Find<QLabel>(window, "透明标签_状态")->text().isEmpty());
    EXPECT_NE(Find<QGroupBox>(window, "分组框_超级列表"), nullptr);
}

// The administrator sees all six pages. For agents page 4 is hidden, and page 3 depends on
// 通讯_生成余额卡密: "seller" has it and sees the page, "helper" lacks it and does not. The
// administrator's controls stay hidden for both agents, whatever their permissions.
TEST_F(MainWindowTest, PagesAndControlsByRoleAndPermission) {
    struct Case {
        const char* account;
        int role;
        const char* permissions;
        std::vector<bool> tabs;
        bool adminControls;
    } cases[] = {
        {"boss", central::kRoleAdministrator, "all", {true, true, true, true, true, true}, true},
        {"seller",
         central::kRoleAgent,
         "通讯_添加线路,通讯_生成余额卡密",
         {true, true, true, true, false, true},
         false},
        {"helper", central::kRoleAgent, "通讯_添加线路", {true, true, true, false, false, true}, false},
    };
    for (const Case& c : cases) {
        AddAccount(c.account, c.role, 1.0, 30, c.permissions);
        app::MainWindow* window = LogIn(c.account);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(VisibleTabs(Find<QTabWidget>(window, "高级选择夹1")), c.tabs) << c.account;
        // isHidden is asked and not isVisible: a control on a page that is not in front is
        // invisible for everybody, but counts as hidden only if it was hidden itself.
        EXPECT_EQ(!Find<QLabel>(window, "生成用户标签")->isHidden(), c.adminControls) << c.account;
        EXPECT_EQ(!Find<QLineEdit>(window, "搜索_生成用户")->isHidden(), c.adminControls) << c.account;
        EXPECT_EQ(!Find<QGroupBox>(window, "分组框_线路生成_带宽限制")->isHidden(), c.adminControls) << c.account;
        // Ends this session, so that the next row logs in with a console of its own.
        m_console.reset();
    }
}

TEST_F(MainWindowTest, TitleShowsOperatorRoleAndBalance) {
    app::MainWindow* window = LogIn("agent");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(),
              "Q-mesh管理端 当前登陆用户:agent 当前版本:2.1.5 当前权限:代理 当前账户余额:12.50");

    // A failed balance request shows -1.00.
    m_server->GetFaults().CloseOnNextRequests(1);
    m_console->RefreshTitle();
    // The refresh returns before its answer is in, so the end of the title is awaited first; the
    // full comparison then shows that the other parts stayed as they were.
    EXPECT_TRUE(WaitUntil([&] { return window->windowTitle().endsWith(QStringLiteral("-1.00")); }));
    EXPECT_EQ(window->windowTitle().toStdString(),
              "Q-mesh管理端 当前登陆用户:agent 当前版本:2.1.5 当前权限:代理 当前账户余额:-1.00");
}

TEST_F(MainWindowTest, TitleRefreshFromAWorkerThreadArrivesOnTheGuiThread) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    // Changes the balance on the server only, so 1234.50 can reach the title through nothing but
    // the refresh.
    ChangeAccount("admin", [](central::Account& a) { a.balance = 1234.5; });
    std::thread worker([&] { m_console->RefreshTitle(); });
    // The GUI thread has to wait here and not in join, where it could not take the update meant
    // for it. The result is kept for later, because the worker must be joined before it goes out
    // of scope: destroying a joinable std::thread terminates the process.
    const bool updated = WaitUntil([&] { return window->windowTitle().endsWith(QStringLiteral("1234.50")); });
    worker.join();
    EXPECT_TRUE(updated) << window->windowTitle().toStdString();
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral(" 当前权限:管理员 ")));
}

// Every request goes off the GUI thread: while one page waits for a slow server, the others take clicks and keys.
TEST_F(MainWindowTest, APageWaitingForASlowServerLeavesTheWindowTakingInput) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    // Two seconds leave room for the clicks and keys below to take effect while the reload is
    // still unanswered.
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(2000));
    QTest::mouseClick(Find<QPushButton>(window, "重新获取"), Qt::LeftButton);  // the projects' reload
    ASSERT_TRUE(window->ProjectList().Busy());

    window->Tabs()->setCurrentWidget(window->LineAddPage());
    QTest::mouseClick(Find<QPushButton>(window, "随机"), Qt::LeftButton);  // a click on another page
    auto* search = Find<QLineEdit>(window, "搜索项目_值");
    QTest::keyClicks(search, "abc");  // keys in a text box
    QCoreApplication::processEvents();
    // The 18 characters are there while the server is still holding back its answer, so making the
    // code does not wait for it.
    EXPECT_EQ(Find<QLineEdit>(window, "生成提货码_提货码")->text().size(), 18);
    EXPECT_EQ(search->text(), QStringLiteral("abc"));
    // This has to come after the other checks: still being busy now proves that they were made
    // before the answer.
    EXPECT_TRUE(window->ProjectList().Busy()) << "both took effect before the answer arrived";

    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    // Waits for the reload to finish, so that the test does not end with a request under way.
    EXPECT_TRUE(WaitUntil([&] { return !window->ProjectList().Busy(); }));
}

TEST_F(MainWindowTest, BoxesStartEmptyAndLimitFieldsFollowTheirCheckBox) {
    // A saved state that holds texts for the boxes that must start empty, and the limits switched on.
    QFile ini(QString::fromStdString(shell::FormStatePath()));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The file has to be in place before LogIn, as the state is read when the console starts. It
    // is GBK text with CRLF line ends, and 真 stands for a ticked box.
    ini.write(QByteArray::fromStdString(
        support::Utf8ToGbk("[功能窗口]\r\n搜索_生成用户=old\r\n生成提货码_提货码=CODE\r\n搜索_用户名=kept\r\n"
                           "线路生成_使用指定设定的连接数和带宽限制=真\r\n")));
    // Closing writes out what QFile still buffers; otherwise the console might read an incomplete
    // file.
    ini.close();
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    for (const char* name : {"搜索_生成用户", "生成提货码_提货码"}) {
        EXPECT_TRUE(Find<QLineEdit>(window, name)->text().isEmpty()) << name;
    }
    for (const char* name : {"提货码编辑框", "卡密_生成日志", "日志输出编辑框"}) {
        EXPECT_TRUE(Find<QPlainTextEdit>(window, name)->toPlainText().isEmpty()) << name;
    }
    // Shows that the saved file was really read. Without it, the empty boxes above could simply
    // mean that nothing was loaded.
    EXPECT_EQ(Find<QLineEdit>(window, "搜索_用户名")->text(), QStringLiteral("kept"));
    EXPECT_TRUE(Find<QCheckBox>(window, "线路生成_使用指定设定的连接数和带宽限制")->isChecked());
    // The fields are enabled by the restored tick alone; nobody clicks the check box in this test.
    for (const char* name : {"连接数", "带宽_上", "带宽_下"}) EXPECT_TRUE(Find<QLineEdit>(window, name)->isEnabled());
}

TEST_F(MainWindowTest, ClosingAsksAndLogsTheEnd) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    auto* logBox = Find<QPlainTextEdit>(window, "日志输出编辑框");
    m_dialogs->ClearCalls();

    // The answer is queued before close(), because the question is asked inside that call. With
    // "no" the close is refused, close() returns false, and neither the log line nor an exit code
    // may appear.
    m_dialogs->QueueYesNo(false);
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(logBox->toPlainText().contains(QStringLiteral("软件退出")));
    EXPECT_TRUE(m_exitCodes.empty());

    m_dialogs->QueueYesNo(true);
    // Typed after the refused close, so finding it in the file shows that the state was saved at
    // the accepted one.
    Find<QLineEdit>(window, "搜索_用户名")->setText(QStringLiteral("remembered"));
    EXPECT_TRUE(window->close());
    // The log box can still be read here, since closing hides the window without deleting it.
    EXPECT_TRUE(logBox->toPlainText().contains(QStringLiteral("软件退出")));
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{
                                      DialogCall::YesNo("确认退出吗？", "请确认", DialogIcon::Question),
                                      DialogCall::YesNo("确认退出吗？", "请确认", DialogIcon::Question),
                                  }));
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    // The link is stopped and the state saved.
    QFile ini(QString::fromStdString(shell::FormStatePath()));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_NE(support::GbkToUtf8(ini.readAll().toStdString()).find("搜索_用户名=remembered"), std::string::npos);
    QFile log(QString::fromStdString(shell::ActivityLogPath()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_NE(support::GbkToUtf8(log.readAll().toStdString()).find("软件退出"), std::string::npos);
}

TEST_F(MainWindowTest, MultiLineBoxesAndColumnWidthsComeBackAtTheNextStart) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    // The saved state holds one line per value, so this text tests that line breaks, and the empty
    // line between them, survive the way there and back.
    Find<QPlainTextEdit>(window, "设置_域名过滤")->setPlainText(QStringLiteral("bad.example\n\nworse.example"));
    Find<QTableView>(window, "超级列表框_总览")->setColumnWidth(9, 333);
    m_dialogs->QueueYesNo(true);
    // An accepted close saves the state, so it must come before the reset; the second LogIn then
    // builds its window from the file.
    ASSERT_TRUE(window->close());
    m_console.reset();

    window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Find<QPlainTextEdit>(window, "设置_域名过滤")->toPlainText(),
              QStringLiteral("bad.example\n\nworse.example"));
    EXPECT_EQ(Find<QTableView>(window, "超级列表框_总览")->columnWidth(9), 333);
}

TEST_F(MainWindowTest, IconAndKeysOfThePages) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->windowIcon().isNull());
    window->activateWindow();
    // Without an active window QApplication::focusWidget() returns null, and the focus checks
    // below would fail for that reason alone.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* tabs = Find<QTabWidget>(window, "高级选择夹1");

    // Ctrl+F: the search box of the page shown.
    tabs->setCurrentIndex(0);
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), Find<QLineEdit>(window, "搜索_用户名"));

    // F5 refreshes the page's list; Ctrl+C copies its selected rows.
    tabs->setCurrentIndex(4);
    auto* servers = Find<QListWidget>(window, "选择列表框_线路服务器设置");
    // Added behind the console's back: the list keeps its two rows until F5 fetches it again and
    // finds three.
    AddServer("node3", "10.0.0.3:8080", {"198.18.3.1"});
    QTest::keyClick(window, Qt::Key_F5);
    EXPECT_TRUE(WaitUntil([&] { return servers->count() == 3; }));
    servers->setFocus();
    // Row 2 exists only after the refresh, which is why the wait comes first. Its copy is
    // address&name followed by CRLF.
    servers->item(2)->setSelected(true);
    QTest::keyClick(servers, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("10.0.0.3:8080&node3\r\n"));

    // In an edit box Ctrl+C is the box's own copy.
    auto* search = Find<QLineEdit>(window, "线路添加_搜索节点_内容");
    // The page is switched before setFocus, as a box on a page that is not shown cannot take the
    // focus.
    tabs->setCurrentIndex(1);
    search->setText(QStringLiteral("node"));
    search->setFocus();
    search->selectAll();
    QTest::keyClick(search, Qt::Key_C, Qt::ControlModifier);
    // The clipboard still held the server's row, so "node" shows that the box's copy replaced it
    // and the list's copy did not step in.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("node"));
}

TEST_F(MainWindowTest, ExplanationTextsWrapAsParagraphs) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    bool projectNote = false;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text.size() <= 20) continue;  // captions of fields, the status and the title line
        EXPECT_TRUE(label->wordWrap()) << text.toStdString();
        if (text.startsWith(QStringLiteral("一个IP可能"))) {
            projectNote = true;
            EXPECT_FALSE(text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) << text.toStdString();
            // A phrase from further on in the note, to show that the text is complete and not cut
            // where a line break used to be.
            EXPECT_TRUE(text.contains(QStringLiteral("在成功生成线路后"))) << text.toStdString();
        }
    }
    // Keeps the loop from passing without having met the note at all.
    EXPECT_TRUE(projectNote);
}

}  // namespace
}  // namespace qmesh::gui_tests
