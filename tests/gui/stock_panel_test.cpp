// The 库存 window of 线路添加 against qmesh-central: the stock per server of the chosen project and range as
// generation::StockOf computes it from the server's listings, refreshed by F5, and refreshes that fail or stop.
#include "generation/stock_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <functional>

#include "commands/lines.h"
#include "commands/servers.h"
#include "console_fixture.h"
#include "generation/line_add_page.h"
#include "generation/stock.h"

namespace qmesh::gui_tests {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class StockPanelTest : public ConsoleFixture {
protected:
    app::MainWindow* m_window = nullptr;
    generation::LineAddPage* m_page = nullptr;
    generation::StockPanel* m_panel = nullptr;

    void SetUp() override {
        ConsoleFixture::SetUp();
        // Beside node1 (198.18.0.1-2) and node2 (198.18.2.1): three IPs in two /24 segments.
        AddServer("node3", "10.0.0.3:8080", {"198.18.3.1", "198.18.3.2", "198.18.4.1"});
    }

    void Open() {
        m_window = LogIn("admin");
        ASSERT_NE(m_window, nullptr);
        m_page = m_window->LineAddPage();
        ASSERT_TRUE(WaitUntil([&] { return m_page->ServerList()->count() == 4; }));
        ASSERT_TRUE(WaitUntil([&] { return m_page->ProjectChoice()->count() == 2; }));
    }

    void AddLine(const std::string& node, const std::string& user, const std::string& ip, const std::string& project) {
        commands::NewLine line;
        line.nodeName = node;
        line.user = user;
        line.password = "pw";
        line.days = 3;
        line.project = project;
        line.address = ip + "/1080";
        ASSERT_TRUE(commands::AddLine(m_window->Context().link, line).Ok()) << user;
    }

    /// Clicks 库存 and waits for the refresh that opening starts.
    void OpenPanel() {
        QTest::mouseClick(m_page->StockButton(), Qt::LeftButton);
        m_panel = m_page->Stock();
        ASSERT_NE(m_panel, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !m_panel->Busy(); }));
    }

    /// Presses F5 in the window and waits until the refresh ended.
    void PressF5() {
        m_panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_panel));
        QTest::keyClick(m_panel, Qt::Key_F5);
        ASSERT_TRUE(m_panel->Busy()) << "F5 started no refresh";
        ASSERT_TRUE(WaitUntil([&] { return !m_panel->Busy(); }));
    }

    /// Waits for the refresh a change of choice started.
    void Settle() {
        ASSERT_TRUE(WaitUntil([&] { return !m_panel->Busy(); }));
    }

    Rows Table() const {
        Rows rows;
        const QTableWidget* table = m_panel->Table();
        for (int row = 0; row < table->rowCount(); ++row) {
            rows.emplace_back();
            for (int column = 0; column < table->columnCount(); ++column)
                rows.back().push_back(table->item(row, column)->text().toStdString());
        }
        return rows;
    }

    /// What StockOf says for the server's present data, as the table writes it.
    Rows Expected(const std::string& project, const std::string& range) {
        link::RequestSender& link = m_window->Context().link;
        const auto servers = commands::FetchServerRecords(link, true);
        const auto lines = commands::GetLinesGbk(link, range);
        EXPECT_TRUE(servers.Ok() && lines.Ok());
        Rows rows;
        for (const auto& server : generation::StockOf(project, servers.value.records,
                                                      generation::SoldKeysOfProject(lines.value, project), range)) {
            rows.push_back({server.node, std::to_string(server.ips), std::to_string(server.sold),
                            std::to_string(server.free), std::to_string(server.freeSegments)});
        }
        return rows;
    }

    std::vector<int64_t> FreeColumn() const {
        std::vector<int64_t> free;
        for (const auto& row : Table()) free.push_back(std::stoll(row[3]));
        return free;
    }

    std::string Status() const { return m_panel->Status()->text().toStdString(); }
};

TEST_F(StockPanelTest, StockOfTheChosenProjectAndRange) {
    Open();
    // The button leaves the page as small as it was, and the window as large as it opens.
    m_page->StockButton()->hide();
    const QSize without = m_page->minimumSizeHint();
    m_page->StockButton()->show();
    EXPECT_EQ(m_page->minimumSizeHint(), without);
    EXPECT_EQ(m_window->size(), QSize(1295, 667));

    AddLine("node1", "a", "198.18.0.1", "原神");
    AddLine("node1", "c", "198.18.0.2", "王者荣耀");  // sold, but for another project
    AddLine("node2", "b", "198.18.2.1", "原神");      // node2 has nothing left for 原神
    AddLine("node3", "d", "198.18.3.1", "原神");
    m_page->ProjectChoice()->setCurrentIndex(0);  // 原神
    OpenPanel();
    EXPECT_EQ(m_panel->windowTitle().toStdString(), "库存");
    EXPECT_TRUE(m_panel->isVisible());
    EXPECT_FALSE(m_panel->isModal());
    EXPECT_TRUE(m_panel->isWindow());
    EXPECT_EQ(m_panel->parentWidget(), m_page);
    EXPECT_EQ(m_panel->Project()->currentText().toStdString(), "原神");
    const Rows expected = Expected("原神", "");
    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(expected,
              (Rows{{"node1", "2", "1", "1", "1"}, {"node2", "1", "1", "0", "0"}, {"node3", "3", "1", "2", "2"}}));
    EXPECT_EQ(m_panel->FreeBars(), FreeColumn());
    EXPECT_EQ(Status(), "原神，所有服务器：3 台服务器，剩余 3 个IP");

    // F5 fetches again: the IP sold for 王者荣耀 is now sold for 原神 too.
    AddLine("node1", "e", "198.18.0.2", "原神");
    PressF5();
    EXPECT_EQ(Table(), Expected("原神", ""));
    EXPECT_EQ(Table()[0], (std::vector<std::string>{"node1", "2", "2", "0", "0"}));
    EXPECT_EQ(m_panel->FreeBars(), FreeColumn());

    // The page's range, then another project: each change refreshes.
    m_page->ServerList()->setCurrentIndex(3);
    EXPECT_EQ(m_panel->PageRange()->text().toStdString(), "线路添加的范围（node3）");
    m_panel->PageRange()->click();
    Settle();
    EXPECT_EQ(Table(), Expected("原神", "node3"));
    EXPECT_EQ(Table().size(), 1u);
    EXPECT_EQ(m_panel->FreeBars(), std::vector<int64_t>{2});
    m_panel->Project()->setCurrentIndex(1);
    Settle();
    EXPECT_EQ(Table(), (Rows{{"node3", "3", "0", "3", "2"}}));
    EXPECT_EQ(Status(), "王者荣耀，node3：1 台服务器，剩余 3 个IP");
    m_panel->AllServers()->click();
    Settle();
    EXPECT_EQ(Table(), Expected("王者荣耀", ""));
    EXPECT_EQ(m_panel->FreeBars().size(), 3u);

    // Opening it again takes the page's project.
    m_panel->close();
    m_page->ProjectChoice()->setCurrentIndex(0);
    OpenPanel();
    EXPECT_EQ(m_panel->Project()->currentText().toStdString(), "原神");
    EXPECT_EQ(Table(), Expected("原神", ""));
}

TEST_F(StockPanelTest, AFailedOrStoppedRefreshSaysSoAndShowsNoNumbers) {
    Open();
    AddLine("node1", "a", "198.18.0.1", "原神");
    OpenPanel();
    ASSERT_EQ(Table().size(), 3u);

    // Its button stops a slow refresh: nothing shown, and the status says it stopped.
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(300));
    m_panel->RefreshButton()->click();
    EXPECT_EQ(m_panel->RefreshButton()->text().toStdString(), "停止");
    m_panel->RefreshButton()->click();
    Settle();
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(Status(), generation::kStockStopped);
    EXPECT_TRUE(Table().empty());
    EXPECT_TRUE(m_panel->FreeBars().empty());
    EXPECT_EQ(m_panel->RefreshButton()->text().toStdString(), "刷新");

    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* status;  // how the status line starts
    };
    const Case cases[] = {
        {"server listing lost", [&] { m_server->GetFaults().DropNextAnswers(1); }, generation::kStockServersFailed},
        {"line listing lost", [&] { m_server->GetFaults().SetDropEvery(2); }, generation::kStockLinesFailed},
        {"central server gone", [&] { m_server->Stop(); }, generation::kStockServersFailed},  // last
    };
    for (const Case& c : cases) {
        PressF5();
        ASSERT_EQ(Table().size(), 3u) << c.what << ": a good refresh first";
        c.fault();
        PressF5();
        m_server->GetFaults().Reset();
        EXPECT_EQ(Status().rfind(c.status, 0), 0u) << c.what << ": " << Status();
        EXPECT_GT(Status().size(), std::string(c.status).size()) << c.what << ": the reason follows";
        EXPECT_TRUE(Table().empty()) << c.what;
        EXPECT_TRUE(m_panel->FreeBars().empty()) << c.what;
    }
}

}  // namespace
}  // namespace qmesh::gui_tests
