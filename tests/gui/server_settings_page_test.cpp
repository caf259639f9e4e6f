// The 线路服务器设置 page against the reference server: load, save with its checks and every answer, delete,
// the filter list to one and to all servers, the sync from both buttons, the administrator rule.
#include "servers/server_settings_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "console_fixture.h"
#include "overview/overview_page.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using gui_support::DialogKind;
using shell::DialogIcon;

// A loopback port nobody listens on: bound once to learn a free number, then closed.
uint16_t ClosedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    return ntohs(address.sin_port);
}

DialogCall Message(const std::string& text, const std::string& title) {
    return DialogCall::Message(text, title, DialogIcon::None);
}

class ServerSettingsPageTest : public ConsoleFixture {
protected:
    app::MainWindow* m_window = nullptr;
    servers::ServerSettingsPage* m_page = nullptr;

    void AdjustCentralOptions(central::CentralOptions& options) override {
        // As qmesh-central --probe-line-servers: a line server counts as reachable when its management port
        // takes a connection.
        options.probeLineServers = true;
        options.probeTimeout = std::chrono::milliseconds(1000);
    }
    void SetUp() override {
        ConsoleFixture::SetUp();
        // The reference server's own port stands in for the management port of a running line server.
        AddServer("node1", "127.0.0.1:" + std::to_string(m_server->Port()), {"198.18.0.1", "198.18.0.2"});
        AddServer("node2", "127.0.0.1:" + std::to_string(m_server->Port()), {"198.18.2.1"});
        m_window = LogIn("admin");
        ASSERT_NE(m_window, nullptr);
        m_page = m_window->ServerSettingsPage();
        m_dialogs->ClearCalls();
    }

    QListWidget* List() { return m_page->ServerCheckList(); }
    QListWidgetItem* Item(const std::string& node) {
        for (int i = 0; i < List()->count(); ++i) {
            if (List()->item(i)->text().endsWith(QString::fromStdString("&" + node))) return List()->item(i);
        }
        ADD_FAILURE() << "no item of " << node;
        return nullptr;
    }
    /// Selects the node's item and waits until what it loads is in.
    void Select(const std::string& node) {
        List()->clearSelection();
        if (QListWidgetItem* item = Item(node)) item->setSelected(true);
        EXPECT_TRUE(WaitUntil([&] { return !m_page->Busy(); }));
    }
    /// Opens the filter tab on the node: its list is read.
    void OpenFilterOf(const std::string& node) {
        Find<QTabWidget>(m_window, "高级选择夹_线路服务器设置")->setCurrentIndex(1);
        Select(node);
    }
    /// Clicks the button and waits until the run it started (if any) has ended.
    void Click(const char* button, int timeoutMs = 10000) {
        QTest::mouseClick(Find<QPushButton>(m_window, button), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return !m_page->Busy(); }, timeoutMs));
    }
    void Type(const char* field, const std::string& text) {
        Find<QLineEdit>(m_window, field)->setText(QString::fromStdString(text));
    }
    std::string Text(const char* field) { return Find<QLineEdit>(m_window, field)->text().toStdString(); }
    void SetBox(const char* box, const std::string& text) {
        Find<QPlainTextEdit>(m_window, box)->setPlainText(QString::fromStdString(text));
    }
    std::string Box(const char* box) { return Find<QPlainTextEdit>(m_window, box)->toPlainText().toStdString(); }
    std::string LogBox() { return Box("日志输出编辑框"); }

    /// Clicks 添加服务器 and waits for the save's thread to report.
    std::vector<DialogCall> Save() {
        m_dialogs->ClearCalls();
        Click("添加服务器");
        EXPECT_TRUE(WaitUntil([&] { return !m_page->Busy(); }));
        return m_dialogs->Calls();
    }
    void FillNewServer(const std::string& node, uint16_t port, const std::string& ips) {
        Type("设置_IP", "127.0.0.1");
        Type("设置_端口", std::to_string(port));
        Type("设置_别名", node);
        Type("设置_价格", "2.5");
        SetBox("设置_IP列表", ips);
    }
    std::optional<central::LineServer> StoredServer(const std::string& node) {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().FindServer(node);
    }
    void DeleteStoredServer(const std::string& node) {
        auto lock = m_server->GetStore().Lock();
        ASSERT_TRUE(m_server->GetStore().DeleteServer(node));
    }
    void SetStoredFilter(const std::string& node, const std::vector<std::string>& list) {
        auto server = StoredServer(node);
        ASSERT_TRUE(server.has_value());
        auto lock = m_server->GetStore().Lock();
        ASSERT_TRUE(m_server->GetStore().SetDomainFilter(server->id, list));
    }
};

TEST_F(ServerSettingsPageTest, SelectingAServerLoadsItsFieldsOrItsFilterList) {
    Select("node2");
    EXPECT_EQ(Text("设置_IP"), "127.0.0.1");
    EXPECT_EQ(Text("设置_端口"), std::to_string(m_server->Port()));
    EXPECT_EQ(Text("设置_别名"), "node2");
    EXPECT_EQ(Text("设置_价格"), "1.5");
    EXPECT_EQ(Text("设置_连接数"), "-1");
    EXPECT_EQ(Text("设置_sock5端口"), "1080");
    EXPECT_EQ(Box("设置_IP列表"), "198.18.2.1\n");

    SetStoredFilter("node1", {"bad.example", "10.9.9.9"});
    Find<QTabWidget>(m_window, "高级选择夹_线路服务器设置")->setCurrentIndex(1);
    Select("node1");
    EXPECT_EQ(Box("设置_域名过滤"), "bad.example\n10.9.9.9\n");
    EXPECT_EQ(Text("设置_别名"), "node2");  // the configuration tab was not touched
    EXPECT_TRUE(m_dialogs->Calls().empty());
}

TEST_F(ServerSettingsPageTest, SaveChecksComeFirstInTheirOrder) {
    struct Case {
        const char* price;
        const char* node;
        const char* ips;
        const char* message;
    } cases[] = {
        {"0", "", "", "价格设置错误！"},
        {"abc", "n&x", "", "价格设置错误！"},
        {"1", "n&x", "", "服务器别名输入错误！禁止出现&字符"},
        {"1", "", "198.18.9.1", "服务器别名不能为空！这个设置非常重要"},
        {"1", "node9", "", "服务器线路列表为空，请至少设置一个线路！"},
    };
    for (const Case& c : cases) {
        Type("设置_价格", c.price);
        Type("设置_别名", c.node);
        SetBox("设置_IP列表", c.ips);
        EXPECT_EQ(Save(), std::vector<DialogCall>{Message(c.message, "参数缺失")}) << c.price << " " << c.node;
    }
    EXPECT_FALSE(StoredServer("node9").has_value());
    EXPECT_TRUE(Find<QPushButton>(m_window, "添加服务器")->isEnabled());
}

TEST_F(ServerSettingsPageTest, SaveAddsThenChangesAndRefreshesTheLists) {
    // Blank lines travel as empty entries, which the stored record does not keep.
    FillNewServer("node3", m_server->Port(), "198.18.3.1\n\n198.18.3.2\n");
    EXPECT_EQ(Save(), std::vector<DialogCall>{Message("添加服务器成功", "成功")});
    auto stored = StoredServer("node3");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->record.entryIps, (std::vector<std::string>{"198.18.3.1", "198.18.3.2"}));
    EXPECT_EQ(stored->record.pricePerDay, 2.5);
    EXPECT_TRUE(WaitUntil([&] { return List()->count() == 3; }));
    EXPECT_TRUE(Find<QPushButton>(m_window, "添加服务器")->isEnabled());

    Type("设置_价格", "3");
    EXPECT_EQ(Save(), std::vector<DialogCall>{Message("修改服务器成功", "成功")});
    EXPECT_EQ(StoredServer("node3")->record.pricePerDay, 3.0);
}

TEST_F(ServerSettingsPageTest, SaveFailuresByAnswer) {
    // -2: the management port takes no connection (the central server probes it).
    FillNewServer("node4", ClosedLoopbackPort(), "198.18.4.1");
    EXPECT_EQ(Save(),
              std::vector<DialogCall>{Message("测试连接此线路服务器失败，请检查线路服务器ip端口信息后重试", "失败")});
    // -3: the central server refuses an entry that is no IPv4 address.
    FillNewServer("node4", m_server->Port(), "not-an-ip");
    EXPECT_EQ(Save(), std::vector<DialogCall>{Message("添加失败：-3", "失败")});
    // -1: the connection is lost instead of an answer.
    FillNewServer("node4", m_server->Port(), "198.18.4.1");
    m_server->GetFaults().CloseOnNextRequests(1);
    EXPECT_EQ(Save(), std::vector<DialogCall>{Message("连接服务器失败，请检查连接后重试", "失败")});
    EXPECT_FALSE(StoredServer("node4").has_value());
    EXPECT_TRUE(Find<QPushButton>(m_window, "添加服务器")->isEnabled());
}

TEST_F(ServerSettingsPageTest, DeleteWithNothingCheckedAsksNothing) {
    Click("删除服务器");
    EXPECT_EQ(m_dialogs->Calls(), std::vector<DialogCall>{Message("请先选中要删除的服务器", "提示")});
}

TEST_F(ServerSettingsPageTest, DeleteCountsAServerThatIsAlreadyGone) {
    const std::string port = std::to_string(m_server->Port());
    Item("node1")->setCheckState(Qt::Checked);
    Item("node2")->setCheckState(Qt::Checked);
    DeleteStoredServer("node2");
    Click("删除服务器");
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{
                  DialogCall::YesNo("确认删除选中服务器吗？已选中 2 个服务器", "请确认", DialogIcon::Question),
                  Message("删除成功 1，失败数量 1，错误原因请查阅日志", "删除结果")}));
    EXPECT_NE(LogBox().find("服务器 127.0.0.1:" + port + "&node1 删除成功"), std::string::npos);
    EXPECT_NE(LogBox().find("服务器 127.0.0.1:" + port + "&node2 删除失败：删除失败：此服务器配置已不存在"),
              std::string::npos);
    EXPECT_FALSE(StoredServer("node1").has_value());
    EXPECT_TRUE(WaitUntil([&] { return List()->count() == 0; }));
    EXPECT_TRUE(Find<QPushButton>(m_window, "删除服务器")->isEnabled());
}

TEST_F(ServerSettingsPageTest, DeleteWithoutAnAnswerLogsWhy) {
    const std::string failed =
        "服务器 127.0.0.1:" + std::to_string(m_server->Port()) + "&node1 删除失败：连接服务器失败，请检查连接后重试";
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::string reason;
    };
    const Case cases[] = {
        {"the connection closes instead of the answer", [&] { m_server->GetFaults().CloseOnNextRequests(1); },
         "connection lost while waiting for the answer"},
        // Last: nothing listens on the central server's port any more.
        {"the central server is gone",
         [&] {
             m_server->Stop();
             // Once the link has seen its connection end, every request tries to connect anew.
             ASSERT_TRUE(WaitUntil([&] { return !m_console->Link().EnsureConnected(); }));
         },
         "no connection: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Item("node1")->setCheckState(Qt::Checked);
        m_dialogs->ClearCalls();
        c.fault();
        Click("删除服务器");
        // The message stays as it was; the log line says why.
        EXPECT_EQ(m_dialogs->Calls(),
                  (std::vector<DialogCall>{
                      DialogCall::YesNo("确认删除选中服务器吗？已选中 1 个服务器", "请确认", DialogIcon::Question),
                      Message("删除成功 0，失败数量 1，错误原因请查阅日志", "删除结果")}));
        EXPECT_NE(LogBox().find(failed + " (" + c.reason + ")"), std::string::npos) << LogBox();
    }
}

TEST_F(ServerSettingsPageTest, FilterToCurrentServer) {
    OpenFilterOf("node1");
    SetBox("设置_域名过滤", "bad.example\nworse.example");
    List()->clearSelection();
    Click("设置_域名过滤_保存至当前服务器");
    EXPECT_EQ(m_dialogs->Calls(), std::vector<DialogCall>{Message("请先选择要设置的服务器", "提示")});

    Select("node1");
    SetBox("设置_域名过滤", "bad.example\nworse.example");
    m_dialogs->ClearCalls();
    Click("设置_域名过滤_保存至当前服务器");
    EXPECT_EQ(m_dialogs->Calls(), std::vector<DialogCall>{Message("设置成功", "成功")});
    EXPECT_EQ(StoredServer("node1")->domainFilter, (std::vector<std::string>{"bad.example", "worse.example"}));

    // As qmesh-central --line-servers-down.
    m_server->GetFaults().SetLineServersDown(true);
    m_dialogs->ClearCalls();
    Click("设置_域名过滤_保存至当前服务器");
    EXPECT_EQ(m_dialogs->Calls(), std::vector<DialogCall>{Message("连接此线路服务器失败！", "失败")});
    EXPECT_TRUE(Find<QPushButton>(m_window, "设置_域名过滤_保存至当前服务器")->isEnabled());
}

TEST_F(ServerSettingsPageTest, FilterToAllCountsAndLogsEachServer) {
    const std::string port = std::to_string(m_server->Port());
    OpenFilterOf("node1");
    List()->addItem(QStringLiteral("坏数据"));  // no "&": reported, and the run goes on
    DeleteStoredServer("node2");                // answers -2
    SetBox("设置_域名过滤", "bad.example");
    auto* button = Find<QPushButton>(m_window, "设置_域名过滤_保存至所有服务器");
    std::vector<std::string> captions;  // the button's caption at each message
    m_dialogs->SetOnCall([&](const DialogCall&) { captions.push_back(button->text().toStdString()); });
    Click("设置_域名过滤_保存至所有服务器");
    m_dialogs->SetOnCall(nullptr);
    EXPECT_EQ(
        m_dialogs->Calls(),
        (std::vector<DialogCall>{DialogCall::YesNo("确定要将当前的过滤列表同步至所有服务器吗？原有列表将会被替换！",
                                                   "提示", DialogIcon::Question),
                                 Message("错误的服务器数据,参数不足！", " "),
                                 Message("成功：1，失败：1，具体原因请查阅日志", "批量操作结果")}));
    EXPECT_EQ(captions, (std::vector<std::string>{"保存至所有服务器", "进度：3", "进度：3"}));
    EXPECT_EQ(button->text(), QStringLiteral("保存至所有服务器"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_NE(LogBox().find("127.0.0.1:" + port + "&node1  更新域名过滤规则成功"), std::string::npos);
    EXPECT_NE(LogBox().find("127.0.0.1:" + port + "&node2  更新域名过滤规则失败"), std::string::npos);
    EXPECT_EQ(StoredServer("node1")->domainFilter, std::vector<std::string>{"bad.example"});
}

// With one request at a time ([link] in_flight = 1) a stop falls between two servers; with more in flight, those
// already on their way finish first.
class ServerSettingsOneAtATimeTest : public ServerSettingsPageTest {
protected:
    void SetUp() override {
        m_extraSettings.push_back({"link", "in_flight", "1"});
        ServerSettingsPageTest::SetUp();
    }
};

TEST_F(ServerSettingsOneAtATimeTest, FilterToAllStopsAtItsButtonAndTheWindowTakesInputMeanwhile) {
    const std::string port = std::to_string(m_server->Port());
    // Servers the central server does not know: each costs a request all the same.
    for (int i = 3; i <= 10; ++i)
        List()->addItem(QString::fromStdString("127.0.0.1:" + port + "&node" + std::to_string(i)));
    OpenFilterOf("node1");
    SetBox("设置_域名过滤", "bad.example");
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(150));
    auto* button = Find<QPushButton>(m_window, "设置_域名过滤_保存至所有服务器");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return button->text() == QStringLiteral("进度：2"); }));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(m_window, "设置_域名过滤_保存至当前服务器")->isEnabled());
    // Input reaches the window while the run goes.
    QTest::keyClicks(Find<QPlainTextEdit>(m_window, "设置_域名过滤"), "x");
    EXPECT_NE(Box("设置_域名过滤").find('x'), std::string::npos);

    QTest::mouseClick(button, Qt::LeftButton);  // the caption counts, the click stops
    ASSERT_TRUE(WaitUntil([&] { return !m_page->Busy(); }));
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    const DialogCall summary = m_dialogs->Calls().back();
    EXPECT_EQ(summary.title, "批量操作结果");
    size_t logged = 0;  // one log line per server tried
    for (size_t at = LogBox().find("更新域名过滤规则"); at != std::string::npos;
         at = LogBox().find("更新域名过滤规则", at + 1)) {
        ++logged;
    }
    EXPECT_GE(logged, 2u);
    EXPECT_LT(logged, 10u) << "the run went on after the stop";
    EXPECT_EQ(button->text(), QStringLiteral("保存至所有服务器"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(m_window, "设置_域名过滤_保存至当前服务器")->isEnabled());
}

TEST_F(ServerSettingsPageTest, SyncDeclinedLeavesBothButtonsReady) {
    m_dialogs->QueueYesNo(false);
    Click("同步服务器线路1");
    ASSERT_EQ(m_dialogs->CallCount(), 1u);
    EXPECT_EQ(m_dialogs->Calls()[0].kind, DialogKind::YesNo);
    for (const char* name : {"同步服务器线路1", "同步服务器线路"}) {
        EXPECT_EQ(Find<QPushButton>(m_window, name)->text(), QStringLiteral("同步所有服务器线路")) << name;
        EXPECT_TRUE(Find<QPushButton>(m_window, name)->isEnabled()) << name;
    }
}

TEST_F(ServerSettingsPageTest, SyncOutcomes) {
    const std::string question =
        "此功能将会通知服务器重新获取所有服务器线路信息，也可以使用这个功能测试所有线路服务器连接情况，是否继续？";
    auto sync = [&](const char* button) {
        m_dialogs->ClearCalls();
        QPushButton* other = Find<QPushButton>(m_window, "同步服务器线路1");
        std::string captionDuring;
        m_dialogs->SetOnCall([&](const DialogCall& call) {
            if (call.kind == DialogKind::YesNo) captionDuring = other->text().toStdString();
        });
        Click(button, 40000);  // the sync waits up to 30 s for its answer
        m_dialogs->SetOnCall(nullptr);
        EXPECT_EQ(captionDuring, "同步中...");
        auto calls = m_dialogs->Calls();
        EXPECT_EQ(calls.front(), DialogCall::YesNo(question, "是否继续", DialogIcon::Question));
        return calls.back();
    };
    EXPECT_EQ(sync("同步服务器线路"), Message("所有服务器后台数据同步完毕,未发现错误信息", " "));

    m_server->GetFaults().SetLineServersDown(true);
    const std::string port = std::to_string(m_server->Port());
    EXPECT_EQ(sync("同步服务器线路1"),
              Message("所有服务器后台数据同步完毕,以下为错误信息:\r\n\r\nnode1(127.0.0.1:" + port +
                          ")：连接线路服务器失败\r\nnode2(127.0.0.1:" + port + ")：连接线路服务器失败\r\n",
                      " "));

    // No answer within the sync's 30-second wait.
    m_server->GetFaults().DropNextAnswers(1);
    EXPECT_EQ(sync("同步服务器线路1"),
              Message("同步失败，可能原因有：\r\n1.与服务器通讯失败，请检查本机网络，可重新登陆后重试\r\n"
                      "2.服务器线路过多，同步所需时长超过预期，可到服务端查看同步结果",
                      "失败"));
    EXPECT_TRUE(Find<QPushButton>(m_window, "同步服务器线路")->isEnabled());
}

TEST_F(ServerSettingsPageTest, OnlyAnAdministratorLoadsOrSavesTheFilter) {
    OpenFilterOf("node1");  // read as an administrator: saveable
    m_console->Login().SetGrant(protocol::kRoleAgent, "all");
    Select("node2");  // the selection's change and the new selection: each ends the program
    Click("设置_域名过滤_保存至当前服务器");
    EXPECT_EQ(m_exitCodes, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(m_dialogs->Calls().empty());
}

TEST_F(ServerSettingsPageTest, AFilterThatFailedToLoadIsNeverSaved) {
    SetStoredFilter("node1", {"keep.example"});
    SetStoredFilter("node2", {"also.example"});
    auto* toCurrent = Find<QPushButton>(m_window, "设置_域名过滤_保存至当前服务器");
    auto* toAll = Find<QPushButton>(m_window, "设置_域名过滤_保存至所有服务器");
    auto* note = Find<QLabel>(m_window, "设置_域名过滤_读取状态");
    EXPECT_FALSE(toCurrent->isEnabled()) << "nothing read yet";
    EXPECT_FALSE(toAll->isEnabled());

    // Read once, then the read of the same server fails: the box keeps the list read, saves stay off.
    OpenFilterOf("node1");
    ASSERT_EQ(Box("设置_域名过滤"), "keep.example\n");
    EXPECT_TRUE(toAll->isEnabled());
    m_server->GetFaults().CloseOnNextRequests(1);
    Select("node1");
    EXPECT_EQ(Box("设置_域名过滤"), "keep.example\n");
    EXPECT_FALSE(toCurrent->isEnabled());
    EXPECT_FALSE(toAll->isEnabled());
    EXPECT_EQ(note->text(), QStringLiteral("读取失败，保留上次读取的内容，读取成功前不可保存"));
    EXPECT_FALSE(note->isHidden());

    // Another server whose read fails: nothing of the last list, marked as not read.
    m_server->GetFaults().CloseOnNextRequests(1);
    Select("node2");
    EXPECT_EQ(Box("设置_域名过滤"), "");
    EXPECT_EQ(note->text(), QStringLiteral("读取失败，尚未读取到内容，读取成功前不可保存"));
    m_dialogs->ClearCalls();
    Click("设置_域名过滤_保存至当前服务器");
    Click("设置_域名过滤_保存至所有服务器");
    EXPECT_TRUE(m_dialogs->Calls().empty());
    EXPECT_EQ(StoredServer("node1")->domainFilter, std::vector<std::string>{"keep.example"});
    EXPECT_EQ(StoredServer("node2")->domainFilter, std::vector<std::string>{"also.example"});

    Select("node2");  // a good read: saveable again
    EXPECT_EQ(Box("设置_域名过滤"), "also.example\n");
    EXPECT_TRUE(toCurrent->isEnabled());
    EXPECT_TRUE(note->isHidden());
}

}  // namespace
}  // namespace qmesh::gui_tests
