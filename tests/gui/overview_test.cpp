// The 总览 page against qmesh-central: the line queries (with the lines about to expire and their chart), the line
// count, the header sort, the bulk operations of the list's context menu, and the verification of selected lines
// through real loopback proxies.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <map>
#include <regex>

#include "console_fixture.h"
#include "netpeers/delay_proxy.h"
#include "netpeers/local_web.h"
#include "netpeers/proxy_daemons.h"
#include "overview/expiry_chart.h"
#include "overview/overview_model.h"
#include "overview/overview_page.h"
#include "shell/page_jobs.h"
#include "support/date_time.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;
using Users = std::vector<std::string>;

const double kNow = support::OleDateFromCivil({2025, 3, 7, 9, 5, 0});
double At(int secondsFromNow) { return support::OleDateFromSeconds(support::OleDateToSeconds(kNow) + secondsFromNow); }

struct SeedLine {
    const char* node;
    const char* user;
    const char* password;
    int protocol;
    int maxConnections;
    double expiresAt;
    double createdAt;
    const char* remark;
    const char* project = "";
    const char* creator = "admin";
    bool enabled = true;
    std::string address = {};  // empty: the node's first IP, port 1080
};

class OverviewTest : public ConsoleFixture {
protected:
    app::MainWindow* m_window = nullptr;
    overview::OverviewPage* m_page = nullptr;

    void SetUp() override {
        ConsoleFixture::SetUp();
        // Created oldest first: a query lists them newest first (u5 .. u1).
        Seed({"node1", "u1", "Pw1", 1, 20, At(-86400 * 2), At(-500), "vip", "原神"});
        Seed({"node1", "ab", "Xy", 2, 5, At(0), At(-400), "普通", "王者荣耀"});
        Seed({"node2", "abc", "AB12", 1, -1, At(1), At(-300), "vip客户", "原神"});
        Seed({"node2", "AB", "pw", 2, 5, At(-10), At(-200), "x", "", "agent"});
        Seed({"node1", "u5", "p5", 1, 7, At(-86400), At(-100), "y", "", "admin", false});
        m_window = LogIn("admin");
        ASSERT_NE(m_window, nullptr);
        m_page = m_window->OverviewPage();
        m_dialogs->ClearCalls();
    }

    void Seed(const SeedLine& s) {
        auto lock = m_server->GetStore().Lock();
        central::Line line;
        line.serverId = m_server->GetStore().FindServer(s.node)->id;
        line.user = s.user;
        line.password = s.password;
        line.enabled = s.enabled;
        line.protocol = s.protocol;
        line.maxConnections = s.maxConnections;
        line.expiresAt = s.expiresAt;
        line.createdAt = s.createdAt;
        line.creator = s.creator;
        line.project = s.project;
        line.address = !s.address.empty()
                           ? s.address
                           : std::string(s.node == std::string("node1") ? "198.18.0.1" : "198.18.2.1") + "/1080";
        line.remark = s.remark;
        ASSERT_TRUE(m_server->GetStore().InsertLine(line));
    }
    bool LineExists(const char* node, const char* user) {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().FindLine(m_server->GetStore().FindServer(node)->id, user).has_value();
    }
    std::optional<central::Line> FindLine(const char* node, const char* user) {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().FindLine(m_server->GetStore().FindServer(node)->id, user);
    }

    QString Status() { return Find<QLabel>(m_window, "透明标签_状态")->text(); }
    QTableView* List() { return Find<QTableView>(m_window, "超级列表框_总览"); }
    std::string Cell(int row, int column) {
        return m_page->Model()->index(row, column).data().toString().toStdString();
    }
    Users Column(int column) {
        Users cells;
        for (int r = 0; r < m_page->Model()->rowCount(); ++r) cells.push_back(Cell(r, column));
        return cells;
    }
    void Settle() {
        // Queued row counts and status texts reach the GUI thread.
        WaitUntil([&] { return !m_page->Busy(); });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void Click(const char* button) {
        QTest::mouseClick(Find<QPushButton>(m_window, button), Qt::LeftButton);
        Settle();
    }
    void SetEdit(const char* name, const char* text) {
        Find<QLineEdit>(m_window, name)->setText(QString::fromUtf8(text));
    }
    void SelectCombo(const char* name, const std::string& text) {
        auto* combo = Find<QComboBox>(m_window, name);
        combo->setCurrentIndex(combo->findText(QString::fromStdString(text)));
    }
    void SelectRows(std::initializer_list<int> rows) {
        List()->clearSelection();
        for (int r : rows) {
            List()->selectionModel()->select(m_page->Model()->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    std::string LogBox() { return Find<QPlainTextEdit>(m_window, "日志输出编辑框")->toPlainText().toStdString(); }
    void PressHeader(int x) {
        QHeaderView* header = List()->horizontalHeader();
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        Settle();
    }
    int RightEdge(int column) {
        int edge = 0;
        for (int c = 0; c <= column; ++c) edge += List()->horizontalHeader()->sectionSize(c);
        return edge;
    }
    // Presses the left button on the divider at the right edge of `column`, drags it by `dx` and lets go.
    void DragDivider(int column, int dx) {
        QWidget* viewport = List()->horizontalHeader()->viewport();
        const QPoint from(RightEdge(column) - 1, viewport->height() / 2);
        const QPoint to = from + QPoint(dx, 0);
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        Settle();
    }
    // While a run on the list goes, what would start another or copy the list is disabled; the rest takes input.
    void ExpectListRunControls(bool running) {
        for (const char* name : {"查询选择服务器线路列表", "查询过期用户", "搜索线路", "即将到期"})
            EXPECT_EQ(Find<QPushButton>(m_window, name)->isEnabled(), !running) << name;
        EXPECT_EQ(Find<QCheckBox>(m_window, "启用表头排序")->isEnabled(), !running);
        for (QAction* action : m_page->ContextMenu()->actions())
            EXPECT_EQ(action->isEnabled(), !running) << action->text().toStdString();
        EXPECT_TRUE(m_window->isEnabled());
        EXPECT_TRUE(Find<QPushButton>(m_window, "全选列表")->isEnabled());
        EXPECT_TRUE(Find<QLineEdit>(m_window, "搜索_用户名")->isEnabled());
        EXPECT_TRUE(Find<QPushButton>(m_window, "到期分布")->isEnabled());
    }
    bool RemarkIs(const std::string& serverCell, const std::string& user, const std::string& remark) {
        const std::string node = serverCell.substr(serverCell.rfind('&') + 1);
        const auto line = FindLine(node.c_str(), user.c_str());
        return line && line->remark == remark;
    }
};

constexpr int kUser = 3;

TEST_F(OverviewTest, QueryAllLinesListsNewestFirstNumbered) {
    Click("查询选择服务器线路列表");
    EXPECT_EQ(Column(kUser), (Users{"u5", "AB", "abc", "ab", "u1"}));
    EXPECT_EQ(Column(0), (Users{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Status(), QStringLiteral("查询完毕"));
    EXPECT_EQ(Find<QPushButton>(m_window, "查询选择服务器线路列表")->text(), QStringLiteral("查询选择服务器线路列表"));
    EXPECT_TRUE(Find<QPushButton>(m_window, "搜索线路")->isEnabled());
    // The cells of one row, as the columns show them.
    EXPECT_EQ(Cell(4, 1), "√");
    EXPECT_EQ(Cell(4, 2), "Sock5");
    EXPECT_EQ(Cell(3, 2), "http");
    EXPECT_EQ(Cell(4, 7), "2025/3/5");
    EXPECT_EQ(Cell(4, 8), "09:05:00");
    EXPECT_EQ(Cell(4, 9), "10.0.0.1:8080&node1");
    EXPECT_EQ(Cell(0, 1), "×");

    SelectCombo("服务器列表_组合框", "10.0.0.2:8080&node2");
    Click("查询选择服务器线路列表");
    EXPECT_EQ(Column(kUser), (Users{"AB", "abc"}));
    EXPECT_TRUE(m_dialogs->Calls().empty());
}

TEST_F(OverviewTest, ExpiredLinesUpToTheServerClock) {
    struct Case {
        const char* days;
        Users users;
    } cases[] = {
        {"0", {"AB", "ab", "u1"}},  // ab expires exactly now: listed; abc a second later: not; u5 is disabled
        {"1", {"u1"}},
        {"天", {"AB", "ab", "u1"}},  // no number reads as 0
        {"3", {}},
    };
    for (const Case& c : cases) {
        SetEdit("查询过期用户_天", c.days);
        Click("查询过期用户");
        EXPECT_EQ(Column(kUser), c.users) << c.days;
        EXPECT_EQ(Find<QPushButton>(m_window, "查询过期用户")->text(), QStringLiteral("查询已过期用户"));
    }
}

TEST_F(OverviewTest, ExpiringLinesAfterTheServerClockAndTheirChart) {
    Click("到期分布");
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message(
                                      std::string(overview::kNoExpiryChartMessage), " ", DialogIcon::None)}));
    EXPECT_EQ(m_page->ExpiryChart(), nullptr);

    Seed({"node1", "e1", "p", 1, 1, At(86400), At(-90), "r"});  // the last second of the first 24 hours
    Seed({"node2", "e2", "p", 2, 1, At(86401), At(-80), "r", "", "admin", false});  // disabled lines expire too
    Seed({"node1", "e30", "p", 1, 1, At(86400 * 30), At(-70), "r"});
    Seed({"node1", "e31", "p", 1, 1, At(86400 * 30 + 1), At(-60), "r"});
    struct Case {
        const char* days;
        Users users;
    } cases[] = {
        {"1", {"e1", "abc"}},  // abc a second after the clock; ab expires exactly at it: gone already
        {"2", {"e2", "e1", "abc"}},
        {" 30 ", {"e30", "e2", "e1", "abc"}},
    };
    m_dialogs->ClearCalls();
    for (const Case& c : cases) {
        SetEdit("即将到期_天", c.days);
        Click("即将到期");
        EXPECT_EQ(Column(kUser), c.users) << c.days;
        EXPECT_EQ(Find<QPushButton>(m_window, "即将到期")->text(), QStringLiteral("即将到期"));
    }
    EXPECT_TRUE(m_dialogs->Calls().empty());

    // Anything but whole days is refused before a request, and the list stays.
    for (const char* days : {"0", "1.5", "7天", "", "-1", "36501"}) {
        m_dialogs->ClearCalls();
        SetEdit("即将到期_天", days);
        Click("即将到期");
        EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message(
                                          std::string(overview::kExpiringDaysMessage), "参数错误", DialogIcon::None)}))
            << days;
        EXPECT_EQ(Column(kUser), cases[2].users) << days;
    }

    // The chart: the range's lines per 24 hours over the next 30 days, whatever the days field said.
    m_dialogs->ClearCalls();
    Click("到期分布");
    EXPECT_TRUE(m_dialogs->Calls().empty());
    overview::ExpiryChartWindow* chart = m_page->ExpiryChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    std::vector<int64_t> counts(30, 0);
    counts[0] = 2;   // abc, e1
    counts[1] = 1;   // e2
    counts[29] = 1;  // e30
    EXPECT_EQ(chart->ShownCounts(), counts);
    EXPECT_EQ(chart->Caption().toStdString(),
              "线路服务器：所有服务器    服务器时间：2025/3/7 09:05:00    此后30天内到期：4 条（每根柱为24小时）");

    // The open chart follows the next "即将到期" query, of another range.
    SelectCombo("服务器列表_组合框", "10.0.0.2:8080&node2");
    SetEdit("即将到期_天", "7");
    Click("即将到期");
    EXPECT_EQ(Column(kUser), (Users{"e2", "abc"}));
    counts.assign(30, 0);
    counts[0] = 1;
    counts[1] = 1;
    EXPECT_EQ(chart->ShownCounts(), counts);
    EXPECT_TRUE(chart->Caption().startsWith(QStringLiteral("线路服务器：10.0.0.2:8080&node2 ")));
}

TEST_F(OverviewTest, SearchConditionsAndFuzzyRules) {
    struct Case {
        const char* user;
        const char* password;
        const char* remark;
        bool fuzzy;
        const char* project;
        int lineType;
        Users users;
    } cases[] = {
        {"ab", "", "", false, "", 0, {"ab"}},
        {"ab", "", "", true, "", 0, {"AB", "abc", "ab"}},
        {"A", "", "", true, "", 0, {"AB", "abc", "ab"}},
        {"", "ab", "", true, "", 0, {"abc"}},
        {"", "", "vip", false, "", 0, {"u1"}},
        {"", "", "vip", true, "", 0, {"abc", "u1"}},
        {"", "", "VIP", true, "", 0, {}},  // remarks keep their case
        {"", "", "", false, "原神", 0, {"abc", "u1"}},
        {"", "", "", false, "", 2, {"AB", "ab"}},
        {"", "", "vip", true, "原神", 1, {"abc", "u1"}},
    };
    for (const Case& c : cases) {
        SetEdit("搜索_用户名", c.user);
        SetEdit("搜索_密码", c.password);
        SetEdit("搜索_备注", c.remark);
        Find<QCheckBox>(m_window, "搜索_模糊")->setChecked(c.fuzzy);
        SelectCombo("搜索_项目", c.project);
        Find<QComboBox>(m_window, "搜索_线路类型")->setCurrentIndex(c.lineType);
        Click("搜索线路");
        EXPECT_EQ(Column(kUser), c.users) << c.user << "|" << c.password << "|" << c.remark << "|" << c.project;
    }
    EXPECT_TRUE(m_dialogs->Calls().empty());

    // Only the server chosen is a condition; nothing at all is not.
    SetEdit("搜索_备注", "");
    SelectCombo("搜索_项目", "");
    Find<QComboBox>(m_window, "搜索_线路类型")->setCurrentIndex(0);
    SelectCombo("搜索_服务器", "10.0.0.1:8080&node1");
    Click("搜索线路");
    EXPECT_EQ(Column(kUser), (Users{"u5", "ab", "u1"}));
    Find<QComboBox>(m_window, "搜索_服务器")->setCurrentIndex(0);
    Click("搜索线路");
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("好歹设置一个条件吧...", "参数不足", DialogIcon::None)}));
    EXPECT_EQ(Column(kUser).size(), 3u);
}

TEST_F(OverviewTest, FailedQueryKeepsTheRows) {
    Click("查询选择服务器线路列表");
    m_server->GetFaults().CloseOnNextRequests(2);
    Click("查询选择服务器线路列表");
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("连接服务器失败！", "错误", DialogIcon::None)}));
    EXPECT_EQ(Column(kUser).size(), 5u);
    EXPECT_TRUE(m_window->isEnabled());
}

TEST_F(OverviewTest, CountServerLines) {
    const int rowsBefore = m_page->Model()->rowCount();
    struct Case {
        const char* server;
        const char* message;
    } cases[] = {
        {"所有服务器", "查询服务器范围：所有服务器\r\n\r\n共 5 条线路记录"},
        {"10.0.0.2:8080&node2", "查询服务器范围：node2\r\n\r\n共 2 条线路记录"},
    };
    for (const Case& c : cases) {
        m_dialogs->ClearCalls();
        SelectCombo("搜索_服务器", c.server);
        Click("查询服务器线路数量");
        EXPECT_EQ(m_dialogs->Calls(),
                  (std::vector<DialogCall>{DialogCall::Message(c.message, "查询结果", DialogIcon::None)}));
    }
    EXPECT_EQ(m_page->Model()->rowCount(), rowsBefore);  // the list is not touched
}

TEST_F(OverviewTest, HeaderSortIsArmedOnceAndMarksTheDirection) {
    Click("查询选择服务器线路列表");
    auto* armed = Find<QCheckBox>(m_window, "启用表头排序");
    constexpr int kLimit = 5;  // 连接数限制 sorts as numbers

    PressHeader(RightEdge(kLimit) - 5);  // not armed: nothing
    EXPECT_EQ(Column(kUser), (Users{"u5", "AB", "abc", "ab", "u1"}));

    armed->setChecked(true);
    PressHeader(RightEdge(kLimit));  // the divider at the right edge belongs to the column
    EXPECT_FALSE(armed->isChecked());
    EXPECT_EQ(Column(kLimit), (Users{"20", "7", "5", "5", "-1"}));
    EXPECT_EQ(m_page->Model()->Title(kLimit), QStringLiteral("连接数限制↑"));
    EXPECT_EQ(Status(), QStringLiteral("排序完毕...."));

    PressHeader(RightEdge(kLimit) - 5);  // disarmed again
    EXPECT_EQ(Column(kLimit), (Users{"20", "7", "5", "5", "-1"}));

    armed->setChecked(true);
    PressHeader(RightEdge(kLimit) - 5);
    EXPECT_EQ(Column(kLimit), (Users{"-1", "5", "5", "7", "20"}));
    EXPECT_EQ(m_page->Model()->Title(kLimit), QStringLiteral("连接数限制↓"));

    armed->setChecked(true);
    PressHeader(RightEdge(7) - 5);  // 到期日期, descending: the latest expiry first; 序号 moves with its row
    EXPECT_EQ(Column(kUser)[3], "u5");
    EXPECT_EQ(Column(kUser)[4], "u1");
    EXPECT_EQ(m_page->Model()->Title(7), QStringLiteral("到期日期↑"));
    EXPECT_EQ(m_page->Model()->Title(kLimit), QStringLiteral("连接数限制"));
    EXPECT_NE(Column(0), (Users{"1", "2", "3", "4", "5"}));

    // A new query orders by creation again and numbers 1..n; the mark stays.
    Click("查询选择服务器线路列表");
    EXPECT_EQ(Column(kUser), (Users{"u5", "AB", "abc", "ab", "u1"}));
    EXPECT_EQ(Column(0), (Users{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(m_page->Model()->Title(7), QStringLiteral("到期日期↑"));
}

TEST_F(OverviewTest, HeaderDividersResizeUnlessTheSortIsArmed) {
    Click("查询选择服务器线路列表");
    QHeaderView* header = List()->horizontalHeader();
    auto* armed = Find<QCheckBox>(m_window, "启用表头排序");
    constexpr int kPassword = 4;
    const int width = header->sectionSize(kPassword);

    DragDivider(kPassword, 40);  // not armed: the header takes the press and resizes the column
    EXPECT_EQ(header->sectionSize(kPassword), width + 40);
    EXPECT_EQ(Column(kUser), (Users{"u5", "AB", "abc", "ab", "u1"}));
    EXPECT_EQ(m_page->Model()->Title(kPassword), QStringLiteral("密码"));

    armed->setChecked(true);
    DragDivider(kPassword, 40);  // armed: the press sorts and is not a resize
    EXPECT_FALSE(armed->isChecked());
    EXPECT_EQ(header->sectionSize(kPassword), width + 40);
    EXPECT_EQ(m_page->Model()->Title(kPassword), QStringLiteral("密码↑"));
    EXPECT_EQ(Column(kPassword), (Users{"pw", "p5", "Xy", "Pw1", "AB12"}));  // descending by bytes
}

TEST_F(OverviewTest, ALineCountAskedForDuringAQueryFollowsIt) {
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(100));
    auto* query = Find<QPushButton>(m_window, "查询选择服务器线路列表");
    QTest::mouseClick(query, Qt::LeftButton);  // the query runs until the events are processed
    for (const char* name : {"查询选择服务器线路列表", "查询过期用户", "搜索线路", "同步服务器线路"})
        EXPECT_FALSE(Find<QPushButton>(m_window, name)->isEnabled()) << name;
    EXPECT_FALSE(Find<QCheckBox>(m_window, "启用表头排序")->isEnabled());
    EXPECT_TRUE(m_window->isEnabled());

    SelectCombo("搜索_服务器", "10.0.0.2:8080&node2");
    QTest::mouseClick(Find<QPushButton>(m_window, "查询服务器线路数量"), Qt::LeftButton);
    EXPECT_EQ(Status().toStdString(), overview::kCountAfterQueryStatus);
    EXPECT_TRUE(m_dialogs->Calls().empty());
    SelectCombo("搜索_服务器", "所有服务器");  // the range is the one chosen at the click

    Settle();  // the query, then the count
    EXPECT_EQ(Column(kUser).size(), 5u);
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("查询服务器范围：node2\r\n\r\n共 2 条线路记录", "查询结果",
                                                           DialogIcon::None)}));
    EXPECT_EQ(Status(), QStringLiteral("查询完毕"));
    EXPECT_TRUE(query->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(m_window, "查询服务器线路数量")->isEnabled());
}

TEST_F(OverviewTest, ACopyDuringAQueryCopiesTheRowsShownAndTheNewRowsStartAtTheTop) {
    for (int i = 0; i < 200; ++i) {
        const std::string user = "many" + std::to_string(i);
        Seed({"node2", user.c_str(), "pw", 1, 1, At(86400), At(-1000 - i), "", "", "admin"});
    }
    Click("查询选择服务器线路列表");
    ASSERT_EQ(m_page->Model()->rowCount(), 205);
    List()->scrollToBottom();
    QCoreApplication::processEvents();
    ASSERT_GT(List()->verticalScrollBar()->value(), 0);
    SelectRows({3, 150});
    m_page->CopySelectedLines();
    const QString shown = QApplication::clipboard()->text();
    ASSERT_TRUE(shown.contains(QString::fromStdString(Cell(150, kUser))));
    ASSERT_FALSE(shown.contains(QStringLiteral("线路未启用！")));  // rows 3 and 150 are enabled lines

    // A newer line moves every row down by one in the next query's rows.
    Seed({"node1", "newest", "pw", 2, 1, At(86400), At(0), "", "", "admin", false});
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(300));
    QTest::mouseClick(Find<QPushButton>(m_window, "查询选择服务器线路列表"), Qt::LeftButton);
    ExpectListRunControls(true);
    for (int i = 0; i < 3; ++i) {  // while the answer is on its way, and while the console reads it
        QApplication::clipboard()->clear();
        m_page->CopySelectedLines();
        EXPECT_EQ(QApplication::clipboard()->text(), shown);
        QTest::qWait(150);
    }
    Settle();
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    ExpectListRunControls(false);

    // The new rows, from the top, and no selection carried over to rows it did not pick.
    ASSERT_EQ(m_page->Model()->rowCount(), 206);
    EXPECT_EQ(Cell(0, kUser), "newest");
    EXPECT_EQ(List()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(List()->selectionModel()->selectedRows().isEmpty());
    m_dialogs->ClearCalls();
    m_page->CopySelectedLines();
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("未选择线路！", " ", DialogIcon::None)}));
}

TEST_F(OverviewTest, AHeaderSortIsARunOnTheListAndShowsItsRowsWhenDone) {
    Click("查询选择服务器线路列表");
    Find<QCheckBox>(m_window, "启用表头排序")->setChecked(true);
    QHeaderView* header = List()->horizontalHeader();
    const QPoint at(RightEdge(kUser) - 5, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, at);  // the sort runs until the events are processed
    EXPECT_EQ(Status(), QStringLiteral("排序中...."));
    ExpectListRunControls(true);
    EXPECT_EQ(Column(kUser), (Users{"u5", "AB", "abc", "ab", "u1"}));  // the rows shown until the sorted ones come
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, at);
    Settle();
    ExpectListRunControls(false);
    EXPECT_EQ(Column(kUser), (Users{"u5", "u1", "abc", "ab", "AB"}));  // descending by GBK bytes
    EXPECT_EQ(Status(), QStringLiteral("排序完毕...."));
}

TEST_F(OverviewTest, ContextMenuNeedsASelection) {
    Click("查询选择服务器线路列表");
    auto* menu = m_page->findChild<QMenu*>(QStringLiteral("菜单"));
    ASSERT_NE(menu, nullptr);
    List()->clearSelection();
    emit List()->customContextMenuRequested(QPoint(10, 10));
    EXPECT_FALSE(menu->isVisible());
    SelectRows({1});
    emit List()->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(menu->isVisible());
    QStringList items;
    for (QAction* action : menu->actions()) items << action->text();
    EXPECT_EQ(items, (QStringList{"删除选择用户", "修改自定义备注", "修改所属项目", "增减到期时间", "修改线路协议",
                                  "验证选中线路", "复制线路文本", "按模板复制", "复制失效线路"}));
    menu->hide();

    // 全选列表 works on the first tab only.
    List()->clearSelection();
    m_window->Tabs()->setCurrentIndex(1);
    QTest::mouseClick(Find<QPushButton>(m_window, "全选列表"), Qt::LeftButton);
    EXPECT_TRUE(List()->selectionModel()->selectedRows().isEmpty());
    m_window->Tabs()->setCurrentIndex(0);
    QTest::mouseClick(Find<QPushButton>(m_window, "全选列表"), Qt::LeftButton);
    EXPECT_EQ(List()->selectionModel()->selectedRows().size(), 5);
}

TEST_F(OverviewTest, DeleteCountsMissingLinesAsFailures) {
    Click("查询选择服务器线路列表");
    // Rows 1 (AB) and 3 (ab) disappear on the server after the query.
    {
        auto lock = m_server->GetStore().Lock();
        for (const char* node_user : {"node2/AB", "node1/ab"}) {
            const std::string text = node_user;
            const auto slash = text.find('/');
            auto line = m_server->GetStore().FindLine(m_server->GetStore().FindServer(text.substr(0, slash))->id,
                                                      text.substr(slash + 1));
            ASSERT_TRUE(m_server->GetStore().DeleteLine(line->id));
        }
    }
    SelectRows({0, 1, 2, 3, 4});
    m_page->RunBulkOperation(overview::BulkOperation::Delete);
    Settle();
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{
                  DialogCall::YesNo("确认删除这些用户吗？此操作无法撤回！\r\n共选中 5 "
                                    "个项目\r\n删除过程中窗口可继续使用，点击“停止”可中止删除（已删除的线路不会恢复）",
                                    "请确认", DialogIcon::Question),
                  DialogCall::Message("成功：3 ，失败：2\r\n\r\n详细记录请查看日志，删除后列表并不会自动刷新",
                                      "删除结果", DialogIcon::None)}));
    EXPECT_EQ(Status(), QStringLiteral("删除线路 成功：3  失败：2"));
    EXPECT_TRUE(m_window->isEnabled());
    EXPECT_FALSE(LineExists("node1", "u1"));
    const std::string log = LogBox();
    EXPECT_NE(log.find("删除线路失败！原因：线路已不存在，服务器：10.0.0.2:8080&node2，线路用户名|密码：AB"),
              std::string::npos);
    EXPECT_NE(log.find("删除线路失败！原因：线路已不存在，服务器：10.0.0.1:8080&node1，线路用户名|密码：ab"),
              std::string::npos);
    EXPECT_NE(log.find("删除线路成功，服务器：10.0.0.1:8080&node1，线路用户名|密码：u1"), std::string::npos);
    EXPECT_EQ(log.find("Pw1"), std::string::npos);  // never a password
    EXPECT_EQ(Column(kUser).size(), 5u);            // the list is not refreshed

    // All succeed: no failure part.
    Seed({"node1", "u6", "p6", 1, 7, At(86400), At(-50), "z"});
    Click("查询选择服务器线路列表");
    EXPECT_EQ(Column(kUser), Users{"u6"});
    SelectRows({0});
    m_dialogs->ClearCalls();
    m_page->RunBulkOperation(overview::BulkOperation::Delete);
    Settle();
    EXPECT_EQ(m_dialogs->Calls().back(),
              DialogCall::Message("成功：1\r\n\r\n详细记录请查看日志，删除后列表并不会自动刷新", "删除结果",
                                  DialogIcon::None));
}

TEST_F(OverviewTest, ChangesAndTheirTexts) {
    Click("查询选择服务器线路列表");
    struct Case {
        overview::BulkOperation operation;
        std::vector<std::optional<std::string>> inputs;
        std::vector<DialogCall> calls;  // after the confirmation / input
        const char* status;
        const char* logLine;
    } cases[] = {
        {overview::BulkOperation::ChangeRemark,
         {"新备注"},
         {DialogCall::YesNo("确认修改这些线路的自定义备注？\r\n共选中 2 "
                            "个项目\r\n修改过程中窗口可继续使用，点击“停止”可中止修改（已修改的线路不会还原）",
                            "请确认", DialogIcon::Question),
          DialogCall::Text("自定义备注用于搜索或者你自己查看，不影响线路使用，可以随意更改", "请输入自定义备注"),
          DialogCall::Message("成功：2 ，失败：0\r\n\r\n详细记录请查看日志，修改后列表并不会自动刷新", "修改备注结果",
                              DialogIcon::None)},
         "修改线路备注 成功：2  失败：0",
         "修改线路备注成功，服务器：10.0.0.2:8080&node2，线路用户名|密码：AB"},
        {overview::BulkOperation::ChangeProject,
         {"和平精英"},
         {DialogCall::YesNo("确认修改这些线路的所属项目？\r\n共选中 2 "
                            "个项目\r\n修改过程中窗口可继续使用，点击“停止”可中止修改（已修改的线路不会还原）",
                            "请确认", DialogIcon::Question),
          DialogCall::Text("修改项目将会解除IP与项目的绑定，影响线路生成，请慎重修改！点击取消则不修改", "请输入绑定"),
          DialogCall::Message("成功：2\r\n\r\n详细记录请查看日志，修改后列表并不会自动刷新", "修改项目结果",
                              DialogIcon::None)},
         "修改线路项目 成功：2  失败：0",
         "修改线路所属项目成功，服务器：10.0.0.2:8080&node2，线路用户名|密码：abc"},
        {overview::BulkOperation::ChangeProtocol,
         {"2"},
         {DialogCall::YesNo("确认修改这些线路的协议类型？\r\n共选中 2 "
                            "个项目\r\n修改过程中窗口可继续使用，点击“停止”可中止修改（已修改的线路不会还原）",
                            "请确认", DialogIcon::Question),
          DialogCall::Text("输入1修改为sock5协议，2修改为http协议，请慎重修改！点击取消则不修改", "请输入协议"),
          DialogCall::Message("成功：2 ，失败：0\r\n\r\n详细记录请查看日志，修改后列表并不会自动刷新", "修改协议结果",
                              DialogIcon::None)},
         "修改线路协议 成功：2  失败：0",
         "修改线路协议成功，服务器：10.0.0.2:8080&node2，线路用户名|密码：abc"},
        {overview::BulkOperation::AddHours,
         {"0"},
         {DialogCall::Text(
              "加时间输入正数如 10 则为增加时长 ，减时间输入负数如 -10 则为减少，单位小时（未激活的提货码线路"
              "将会被跳过！），到期部分的线路时长并不会被扣费",
              "请输入欲增减的时长"),
          DialogCall::YesNo("确认给这些线路<减少时常> 0 个小时？\r\n共选中 2 "
                            "个项目\r\n修改过程中窗口可继续使用，点击“停止”可中止修改（已修改的线路不会还原）（未"
                            "激活的提货码线路将会被跳过！）",
                            "请确认", DialogIcon::Question),
          DialogCall::Message("成功：2\r\n\r\n详细记录请查看日志，修改后列表并不会自动刷新", "增减时长结果",
                              DialogIcon::None)},
         "增减线路时长 成功：2  失败：0",
         "增减线路时长成功，服务器：10.0.0.2:8080&node2，线路用户名|密码：AB"},
    };
    for (const Case& c : cases) {
        m_dialogs->ClearCalls();
        for (const auto& input : c.inputs) m_dialogs->QueueText(input);
        SelectRows({1, 2});  // AB, abc on node2
        m_page->RunBulkOperation(c.operation);
        Settle();
        EXPECT_EQ(m_dialogs->Calls(), c.calls) << c.status;
        EXPECT_EQ(Status().toStdString(), c.status);
        EXPECT_NE(LogBox().find(c.logLine), std::string::npos) << c.logLine;
    }
    const auto abc = FindLine("node2", "abc");
    EXPECT_EQ(abc->remark, "新备注");
    EXPECT_EQ(abc->project, "和平精英");
    EXPECT_EQ(abc->protocol, 2);
    EXPECT_EQ(abc->expiresAt, At(1));   // 0 hours sent
    EXPECT_EQ(Cell(2, 10), "vip客户");  // the list still shows the old values
}

// With one request at a time ([link] in_flight = 1) a stop falls between two lines; with more in flight, those
// already on their way finish first.
class OverviewOneAtATimeTest : public OverviewTest {
protected:
    void SetUp() override {
        m_extraSettings.push_back({"link", "in_flight", "1"});
        OverviewTest::SetUp();
    }
};

TEST_F(OverviewOneAtATimeTest, StopEndsABulkRunBetweenTwoLines) {
    Click("查询选择服务器线路列表");
    const Users users = Column(kUser);
    const Users servers = Column(overview::kColumnServer);
    QPushButton* stop = m_page->BulkStopButton();
    EXPECT_EQ(stop, Find<QPushButton>(m_window, "停止线路操作"));
    EXPECT_FALSE(stop->isEnabled()) << "nothing to stop";

    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(300));  // the run is under way when stopped
    SelectRows({0, 1, 2, 3, 4});
    m_dialogs->QueueText("停止前");
    m_page->RunBulkOperation(overview::BulkOperation::ChangeRemark);
    EXPECT_TRUE(stop->isEnabled());
    ExpectListRunControls(true);
    ASSERT_TRUE(WaitUntil([&] { return Status().startsWith(QStringLiteral("修改线路备注中.. 成功：")); }));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(stop->isEnabled());
    Settle();
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));

    // The first lines changed, the others were not sent; the status, the summary and the server agree.
    int changed = 0;
    while (changed < 5 && RemarkIs(servers[changed], users[changed], "停止前")) ++changed;
    ASSERT_GE(changed, 1);
    ASSERT_LT(changed, 5);
    for (int r = changed; r < 5; ++r) EXPECT_FALSE(RemarkIs(servers[r], users[r], "停止前")) << users[r];
    const std::string left = std::to_string(5 - changed);
    EXPECT_EQ(Status().toStdString(),
              "修改线路备注 成功：" + std::to_string(changed) + "  失败：0  已停止，未处理：" + left);
    EXPECT_EQ(m_dialogs->Calls().back(),
              DialogCall::Message("成功：" + std::to_string(changed) + " ，失败：0 ，已停止，未处理：" + left +
                                      "\r\n\r\n详细记录请查看日志，修改后列表并不会自动刷新",
                                  "修改备注结果", DialogIcon::None));
    EXPECT_EQ(Column(kUser), users) << "the list is not refreshed";
    EXPECT_FALSE(stop->isEnabled());
    ExpectListRunControls(false);

    // A run after a stopped one goes to its end.
    m_dialogs->QueueText("全部");
    SelectRows({0, 1});
    m_page->RunBulkOperation(overview::BulkOperation::ChangeRemark);
    Settle();
    EXPECT_EQ(Status(), QStringLiteral("修改线路备注 成功：2  失败：0"));
}

TEST_F(OverviewTest, ClosingTheWindowMidRunStopsTheRun) {
    Click("查询选择服务器线路列表");
    const Users users = Column(kUser);
    const Users servers = Column(overview::kColumnServer);
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(300));
    SelectRows({0, 1, 2, 3, 4});
    m_dialogs->QueueText("关闭前");
    m_page->RunBulkOperation(overview::BulkOperation::ChangeRemark);
    ASSERT_TRUE(WaitUntil([&] { return Status().startsWith(QStringLiteral("修改线路备注中.. 成功：")); }));

    m_console.reset();  // the window and its page go while the run sends
    QCoreApplication::processEvents();
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    for (const DialogCall& call : m_dialogs->Calls()) EXPECT_NE(call.title, "修改备注结果") << "the page is gone";
    int changed = 0;
    for (int r = 0; r < 5; ++r) changed += RemarkIs(servers[r], users[r], "关闭前") ? 1 : 0;
    EXPECT_GE(changed, 1);
    EXPECT_LT(changed, 5) << "the run stopped with its page";
}

TEST_F(OverviewTest, WrongOrEmptyInputSendsNothing) {
    Click("查询选择服务器线路列表");
    struct Case {
        overview::BulkOperation operation;
        std::optional<std::string> input;
        std::optional<DialogCall> last;  // nullopt: the run ends silently
    } cases[] = {
        {overview::BulkOperation::ChangeRemark, "",
         DialogCall::Message("输入内容为空，取消修改", " ", DialogIcon::None)},
        {overview::BulkOperation::ChangeProject, "",
         DialogCall::Message("输入内容为空，取消修改", " ", DialogIcon::None)},
        {overview::BulkOperation::AddHours, "", DialogCall::Message("输入内容为空，取消修改", " ", DialogIcon::None)},
        {overview::BulkOperation::ChangeProtocol, "3",
         DialogCall::Message("协议选择错误，取消修改", " ", DialogIcon::None)},
        {overview::BulkOperation::ChangeRemark, std::nullopt, std::nullopt},
    };
    const std::string logBefore = LogBox();
    for (const Case& c : cases) {
        m_dialogs->ClearCalls();
        m_dialogs->QueueText(c.input);
        SelectRows({0, 1, 2});
        m_page->RunBulkOperation(c.operation);
        Settle();
        const auto calls = m_dialogs->Calls();
        ASSERT_FALSE(calls.empty());
        if (c.last) {
            EXPECT_EQ(calls.back(), *c.last);
        } else {
            EXPECT_EQ(calls.back().kind, gui_support::DialogKind::Text);
        }
    }
    // No: nothing sent either.
    m_dialogs->ClearCalls();
    m_dialogs->QueueYesNo(false);
    m_page->RunBulkOperation(overview::BulkOperation::Delete);
    Settle();
    EXPECT_EQ(m_dialogs->CallCount(), 1u);
    EXPECT_EQ(LogBox(), logBefore);
    EXPECT_EQ(FindLine("node2", "abc")->remark, "vip客户");
    EXPECT_TRUE(LineExists("node1", "u5"));

    // Nothing selected.
    List()->clearSelection();
    m_dialogs->ClearCalls();
    m_page->RunBulkOperation(overview::BulkOperation::ChangeRemark);
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("未选择线路！", " ", DialogIcon::None)}));
}

TEST_F(OverviewTest, GuardsNeedTheirPermission) {
    ChangeAccount("agent", [](central::Account& account) { account.permissions = "通讯_获取线路信息"; });
    m_console.reset();
    m_window = LogIn("agent");
    ASSERT_NE(m_window, nullptr);
    m_page = m_window->OverviewPage();
    Click("查询选择服务器线路列表");
    ASSERT_EQ(Column(kUser), Users{"AB"});
    SelectRows({0});
    for (auto [operation, message] : {std::pair{overview::BulkOperation::Delete, "当前用户没有删除线路权限"},
                                      std::pair{overview::BulkOperation::AddHours, "当前用户没有增减线路时长权限"}}) {
        m_dialogs->ClearCalls();
        m_page->RunBulkOperation(operation);
        EXPECT_EQ(m_dialogs->Calls(),
                  (std::vector<DialogCall>{DialogCall::Message(message, "权限不足", DialogIcon::None)}));
    }
    EXPECT_TRUE(LineExists("node2", "AB"));
}

TEST_F(OverviewTest, HoursShortOfBalanceAreCounted) {
    ChangeAccount("agent", [](central::Account& account) { account.balance = 0.0; });
    m_console.reset();
    m_window = LogIn("agent");
    ASSERT_NE(m_window, nullptr);
    m_page = m_window->OverviewPage();
    Click("查询选择服务器线路列表");
    ASSERT_EQ(Column(kUser), Users{"AB"});
    SelectRows({0});
    m_dialogs->ClearCalls();
    m_dialogs->QueueText("10");
    m_page->RunBulkOperation(overview::BulkOperation::AddHours);
    Settle();
    const auto calls = m_dialogs->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].text.substr(0, calls[1].text.find(" 个小时")), "确认给这些线路<增加时常> 10");
    EXPECT_EQ(calls[2], DialogCall::Message(
                            "成功：0 ，失败：1 ，余额不足失败：1\r\n\r\n详细记录请查看日志，修改后列表并不会自动刷新",
                            "增减时长结果", DialogIcon::None));
    EXPECT_NE(LogBox().find("增减线路时长失败！原因：用户余额不足，服务器：10.0.0.2:8080&node2，线路用户名|密码：AB"),
              std::string::npos);
}

TEST_F(OverviewTest, CopyGroupsHttpBeforeSocks5) {
    Click("查询选择服务器线路列表");
    struct Case {
        std::initializer_list<int> rows;
        const char* text;
    } cases[] = {
        {{0, 2, 4},
         "格式为 ip|端口|账号|密码|到期时间\r\n\r\nSock5协议线路:\r\n198.18.0.1|1080|u5|p5|线路未启用！\r\n"
         "198.18.2.1|1080|abc|AB12|2025/3/7 09:05:01\r\n198.18.0.1|1080|u1|Pw1|2025/3/5 09:05:00\r\n"},
        {{1, 2, 3},
         "格式为 ip|端口|账号|密码|到期时间\r\n\r\nhttp协议线路:\r\n198.18.2.1|1080|AB|pw|2025/3/7 09:04:50\r\n"
         "198.18.0.1|1080|ab|Xy|2025/3/7 09:05:00\r\n\r\nSock5协议线路:\r\n198.18.2.1|1080|abc|AB12|2025/3/7 "
         "09:05:01\r\n"},
    };
    for (const Case& c : cases) {
        m_dialogs->ClearCalls();
        SelectRows(c.rows);
        m_page->CopySelectedLines();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.text);
        EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message(
                                          "已将选择线路文本复制至剪辑版，直接粘贴即可", "完成", DialogIcon::None)}));
    }
}

TEST_F(OverviewTest, CopyByTemplateWithoutASettingUsesTheBuiltInTemplate) {
    Click("查询选择服务器线路列表");
    SelectRows({1, 2});
    m_page->CopySelectedLinesByTemplate();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "http://AB:pw@198.18.2.1:1080\r\nsocks5://abc:AB12@198.18.2.1:1080\r\n");
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message(
                                      "已将选择线路文本复制至剪辑版，直接粘贴即可", "完成", DialogIcon::None)}));
}

class OverviewCopyTemplateTest : public OverviewTest {
protected:
    void SetUp() override {
        m_settings.Set("lines", "copy_template", Template());
        OverviewTest::SetUp();
    }
    virtual const char* Template() { return "{protocol}|{ip}|{port}|{user}|{password}|{expires}|{server}|{remark}"; }
};

TEST_F(OverviewCopyTemplateTest, EveryPlaceholderFromTheRows) {
    Click("查询选择服务器线路列表");
    SelectRows({1, 2});
    m_page->CopySelectedLinesByTemplate();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "http|198.18.2.1|1080|AB|pw|2025-03-07 09:04:50|node2|x\r\n"
              "socks5|198.18.2.1|1080|abc|AB12|2025-03-07 09:05:01|node2|vip客户\r\n");
}

class OverviewBadCopyTemplateTest : public OverviewCopyTemplateTest {
protected:
    const char* Template() override { return "{user}:{pass}"; }
};

TEST_F(OverviewBadCopyTemplateTest, UnknownPlaceholderIsAnErrorAndCopiesNothing) {
    Click("查询选择服务器线路列表");
    QApplication::clipboard()->setText(QStringLiteral("before"));
    SelectRows({1});
    m_page->CopySelectedLinesByTemplate();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message(
                  "复制模板中有未知的占位符：{pass}\r\n可用的占位符：{ip} {port} {user} {password} {protocol} {expires} "
                  "{server} {remark}\r\n请修改设置 [lines] copy_template",
                  "模板错误", DialogIcon::Warning)}));
}

TEST_F(OverviewTest, CtrlCCopiesTheSelectedRowsAsText) {
    Click("查询选择服务器线路列表");
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    SelectRows({3, 1});
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_C, Qt::ControlModifier);
    const QStringList rows = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(rows.size(), 3);  // two rows, each ended by a line break
    EXPECT_TRUE(rows[2].isEmpty());
    for (int i = 0; i < 2; ++i) {
        const QStringList cells = rows[i].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), overview::kOverviewListColumnCount);  // the 16 and 验证结果
        EXPECT_EQ(cells[overview::kColumnUser].toStdString(), Cell(i == 0 ? 1 : 3, overview::kColumnUser));
    }
}

TEST_F(OverviewTest, VerificationWithoutLookupServicesSaysSo) {
    Click("查询选择服务器线路列表");
    SelectRows({1, 2});
    m_page->VerifySelectedLines();
    Settle();
    EXPECT_EQ(Column(overview::kColumnVerifyResult),
              (Users{"", "未设置验证服务（[verify]）", "未设置验证服务（[verify]）", "", ""}));
    EXPECT_EQ(Status(), QStringLiteral("验证线路 可用：0  失效：0  无法验证：2"));
    EXPECT_TRUE(m_dialogs->Calls().empty());
}

// Verification of selected lines through real proxies on loopback (microsocks, tinyproxy), which reach the
// loopback lookup service.
class OverviewVerifyTest : public OverviewTest {
protected:
    static constexpr int kResult = overview::kColumnVerifyResult;

    void SetUp() override {
        netpeers::ServeLookups(m_web);
        m_settings.Set("verify", "lookup_page_url", m_web.Url("/ipJson.jsp"));
        m_settings.Set("verify", "lookup1_host", "127.0.0.1");
        m_settings.Set("verify", "lookup2_host", "localhost");
        m_settings.Set("verify", "lookup_port", std::to_string(m_web.Port()));
        OverviewTest::SetUp();
    }
    static std::string Address(uint16_t port) { return "127.0.0.1/" + std::to_string(port); }
    // Chooses a context-menu item; its run is started (and, through Settle, ended).
    void Choose(const char* item) {
        for (QAction* action : m_page->ContextMenu()->actions()) {
            if (action->text() == QString::fromUtf8(item)) action->trigger();
        }
        QCoreApplication::processEvents();  // the items' slots are queued
        Settle();
    }
    static bool IsSocks5Answer(const std::string& cell) {
        static const std::regex shape("Sock5 127\\.0\\.0\\.1\\|中国广东深圳-AS4134 电信/ping:[0-9]+ms/收发:[0-9]+ms");
        return std::regex_match(cell, shape);
    }

    netpeers::LocalWeb m_web;
};

TEST_F(OverviewVerifyTest, ResultsDeadLinesAndTheirCopy) {
    netpeers::Microsocks socks("buyer1", "pass-1");
    netpeers::Tinyproxy http("buyer2", "pass-2");
    ASSERT_TRUE(socks.Ready());
    ASSERT_TRUE(http.Ready());
    Seed({"node1", "buyer1", "pass-1", 1, 1, At(86400), At(-30), "", "", "admin", true, Address(socks.Port())});
    Seed({"node1", "gone", "wrong", 1, 1, At(86400), At(-20), "", "", "admin", true, Address(socks.Port())});
    Seed({"node2", "buyer2", "pass-2", 2, 1, At(86400), At(-10), "", "", "admin", true, Address(http.Port())});
    Click("查询选择服务器线路列表");
    ASSERT_EQ(Column(kUser), (Users{"buyer2", "gone", "buyer1", "u5", "AB", "abc", "ab", "u1"}));
    EXPECT_EQ(m_page->Model()->headerData(kResult, Qt::Horizontal).toString(), QStringLiteral("验证结果"));

    SelectRows({0, 1, 2});
    Choose("验证选中线路");
    Users results = Column(kResult);
    EXPECT_EQ(results[0], "http 127.0.0.1 广东省深圳市 电信");  // through tinyproxy with its Basic login
    EXPECT_EQ(results[1], "线路验证未通过！");                  // the proxy refuses its password
    EXPECT_TRUE(IsSocks5Answer(results[2])) << results[2];
    EXPECT_EQ(Users(results.begin() + 3, results.end()), Users(5, "")) << "not selected";
    EXPECT_EQ(Status(), QStringLiteral("验证线路 可用：2  失效：1"));
    EXPECT_FALSE(m_page->BulkStopButton()->isEnabled());
    EXPECT_TRUE(m_dialogs->Calls().empty());

    // 复制失效线路: the dead lines as 复制线路文本 writes them, whatever is selected.
    SelectRows({3});
    Choose("复制失效线路");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "格式为 ip|端口|账号|密码|到期时间\r\n\r\nSock5协议线路:\r\n127.0.0.1|" + std::to_string(socks.Port()) +
                  "|gone|wrong|" + Cell(1, 7) + " " + Cell(1, 8) + "\r\n");
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message(
                                      std::string(overview::kDeadLinesCopiedMessage), "完成", DialogIcon::None)}));

    // A header sort moves the results with their lines.
    std::map<std::string, std::string> byUser;
    for (size_t r = 0; r < results.size(); ++r) byUser[Column(kUser)[r]] = results[r];
    Find<QCheckBox>(m_window, "启用表头排序")->setChecked(true);
    PressHeader(RightEdge(kUser) - 5);
    const Users users = Column(kUser);
    ASSERT_NE(users, (Users{"buyer2", "gone", "buyer1", "u5", "AB", "abc", "ab", "u1"}));
    results = Column(kResult);
    for (size_t r = 0; r < users.size(); ++r) EXPECT_EQ(results[r], byUser[users[r]]) << users[r];

    // The next query shows its lines without results: nothing dead to copy.
    Click("查询选择服务器线路列表");
    EXPECT_EQ(Column(kResult), Users(8, ""));
    m_dialogs->ClearCalls();
    Choose("复制失效线路");
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message(
                                      std::string(overview::kNoDeadLinesMessage), " ", DialogIcon::None)}));
}

TEST_F(OverviewVerifyTest, StopLeavesTheLinesNotStartedYet) {
    netpeers::Microsocks socks;  // no login: every line of it answers, whatever its user name
    ASSERT_TRUE(socks.Ready());
    // Far away: a verification takes several round trips of a second, long past the stop.
    netpeers::DelayProxy far(socks.Port(), {.oneWay = std::chrono::milliseconds(500)});
    const int lines = overview::kConcurrentVerifications + 2;
    std::vector<std::string> names;
    for (int i = 0; i < lines; ++i) names.push_back("far" + std::to_string(i));
    for (int i = 0; i < lines; ++i) {
        Seed({"node1", names[i].c_str(), "pass-1", 1, 1, At(86400), At(-60 + i), "", "", "admin", true,
              Address(far.Port())});
    }
    Click("查询选择服务器线路列表");
    const QItemSelection farRows(m_page->Model()->index(0, 0), m_page->Model()->index(lines - 1, 0));
    List()->selectionModel()->select(farRows, QItemSelectionModel::Select | QItemSelectionModel::Rows);

    m_page->VerifySelectedLines();
    QPushButton* stop = m_page->BulkStopButton();
    EXPECT_TRUE(stop->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return Cell(0, kResult) == "验证中"; }));
    ExpectListRunControls(true);
    // The progress counts the lines done and those on their way.
    ASSERT_TRUE(WaitUntil([&] {
        return Status().toStdString() == "验证中 0/" + std::to_string(lines) + "（进行中 " +
                                             std::to_string(overview::kConcurrentVerifications) + "）";
    }));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(stop->isEnabled());
    Settle();

    // The verifications under way ended with their results; the lines after them were not started.
    const Users results = Column(kResult);
    for (int r = 0; r < overview::kConcurrentVerifications; ++r) EXPECT_TRUE(IsSocks5Answer(results[r])) << r;
    for (int r = overview::kConcurrentVerifications; r < lines; ++r) EXPECT_EQ(results[r], "") << r;
    EXPECT_EQ(Status().toStdString(),
              "验证线路 可用：" + std::to_string(overview::kConcurrentVerifications) + "  失效：0  已停止，未验证：2");
    ExpectListRunControls(false);
    EXPECT_TRUE(m_dialogs->Calls().empty());
}

}  // namespace
}  // namespace qmesh::gui_tests
