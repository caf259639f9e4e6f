// The server directory: the four server lists after a refresh and after a failed one, and the node search.
#include "servers/server_directory.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "console_fixture.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;

// Drives the main window after an administrator login, against the fixture's test server, and
// reads the outcome from the widgets. The refresh tests change the server or inject a fault, start
// a refresh by button or by direct call, and wait until Directory().Busy() turns false before they
// compare lists. Three combo boxes hold an extra first row for all servers, while the check list
// holds the servers alone, so their expected sizes differ by one. The search test relies on that
// row order, since a search result refers back to a row of the full list.
class ServerDirectoryTest : public ConsoleFixture {};

// Returns the row texts from top to bottom. When the list is not found the result is an empty
// vector, just as for a list without rows.
std::vector<std::string> ListTexts(QWidget* root, const char* name) {
    std::vector<std::string> texts;
    if (auto* list = Find<QListWidget>(root, name)) {
        for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    }
    return texts;
}

TEST_F(ServerDirectoryTest, RefreshFillsTheFourLists) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    const std::vector<std::string> entries = {"10.0.0.1:8080&node1", "10.0.0.2:8080&node2"};
    std::vector<std::string> withAll = {"所有服务器"};
    withAll.insert(withAll.end(), entries.begin(), entries.end());
    for (const char* name : {"服务器列表_组合框", "线路添加_服务器列表", "搜索_服务器"}) {
        EXPECT_EQ(ComboTexts(window, name), withAll) << name;
        EXPECT_EQ(Find<QComboBox>(window, name)->currentIndex(), 0) << name;
    }
    EXPECT_EQ(ListTexts(window, "选择列表框_线路服务器设置"), entries);
    EXPECT_EQ(Find<QListWidget>(window, "选择列表框_线路服务器设置")->item(0)->checkState(), Qt::Unchecked);

    // A new server shows after "更新服务器列表"; the candidate tree is emptied.
    AddServer("node3", "10.0.0.3:8080", {"198.18.3.1"});
    // The stale item gives the final check its meaning: without it the tree could be empty already
    // and a count of 0 would prove nothing.
    Find<QTreeWidget>(window, "树型框1")->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("stale")}));
    QTest::mouseClick(Find<QPushButton>(window, "更新服务器列表"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !window->Directory().Busy(); }));
    EXPECT_EQ(ComboTexts(window, "搜索_服务器").back(), "10.0.0.3:8080&node3");
    EXPECT_EQ(ListTexts(window, "选择列表框_线路服务器设置").size(), 3u);
    // Waited for separately, so the test does not depend on the tree being emptied by the time
    // Busy() turns false.
    EXPECT_TRUE(WaitUntil([&] { return Find<QTreeWidget>(window, "树型框1")->topLevelItemCount() == 0; }));
}

TEST_F(ServerDirectoryTest, FailedRefreshLeavesOnlyAllServers) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    // Compared as a difference, so dialogs recorded during the login do not count.
    const size_t messagesBefore = m_dialogs->CallCount();
    // Set after the login, because the fault hits the next request and would otherwise be used up
    // by the login's own traffic.
    m_server->GetFaults().CloseOnNextRequests(1);
    window->Directory().Refresh();
    ASSERT_TRUE(WaitUntil([&] { return !window->Directory().Busy(); }));
    for (const char* name : {"服务器列表_组合框", "线路添加_服务器列表", "搜索_服务器"}) {
        // The old entries must go: each combo box shrinks from three rows to one instead of
        // keeping servers that may be outdated.
        EXPECT_EQ(ComboTexts(window, name), std::vector<std::string>{"所有服务器"}) << name;
    }
    EXPECT_TRUE(ListTexts(window, "选择列表框_线路服务器设置").empty());
    EXPECT_EQ(m_dialogs->CallCount(), messagesBefore);  // no message
}

TEST_F(ServerDirectoryTest, RefreshAskedForDuringARefreshDoesNotDoubleTheLists) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    // The second refresh starts while the first one waits for its (slow) answer.
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(300));
    bool askedAgain = false;
    // The timer is armed before the first Refresh() and fires after 50 ms, well inside the 300 ms
    // answer delay, so the second call meets a refresh still under way.
    QTimer::singleShot(50, window, [window, &askedAgain] {
        window->Directory().Refresh();
        askedAgain = true;
    });
    window->Directory().Refresh();
    // Both conditions are needed: askedAgain proves that the overlapping call really happened, and
    // Busy() that no refresh is left running.
    ASSERT_TRUE(WaitUntil([&] { return askedAgain && !window->Directory().Busy(); }));
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    // Had both refreshes appended their answers, the two servers would appear twice, giving five
    // rows instead of three.
    EXPECT_EQ(ComboTexts(window, "搜索_服务器"),
              (std::vector<std::string>{"所有服务器", "10.0.0.1:8080&node1", "10.0.0.2:8080&node2"}));
    EXPECT_EQ(ListTexts(window, "选择列表框_线路服务器设置").size(), 2u);
    EXPECT_TRUE(Find<QPushButton>(window, "更新服务器列表")->isEnabled());
}

TEST_F(ServerDirectoryTest, NodeSearch) {
    // Added before the login so that the lists filled at login already contain it.
    AddServer("shanghai-1", "10.0.1.1:8080", {"198.18.4.1"});
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    auto* text = Find<QLineEdit>(window, "线路添加_搜索节点_内容");
    auto* button = Find<QPushButton>(window, "搜索节点");
    auto* results = Find<QComboBox>(window, "线路添加_服务器列表_组合框_被搜索");
    auto* servers = Find<QComboBox>(window, "线路添加_服务器列表");
    m_dialogs->ClearCalls();

    // The indexes are rows of 线路添加_服务器列表, where row 0 stands for all servers; "node" therefore
    // finds rows 1 and 2. "Node" finds nothing because the match is case-sensitive, and an empty
    // text gets its own message instead of matching everything.
    struct Case {
        const char* text;
        std::vector<std::string> found;
        std::vector<int> indexes;
        const char* message;  // when nothing was found
    } cases[] = {
        {"node", {"10.0.0.1:8080&node1", "10.0.0.2:8080&node2"}, {1, 2}, nullptr},
        {"所有", {"所有服务器"}, {0}, nullptr},
        {"Node", {}, {}, "没有搜索到"},
        {"", {}, {}, "搜索内容为空！"},
    };
    for (const Case& c : cases) {
        m_dialogs->ClearCalls();
        // A popup still open from the previous case would satisfy the visibility check below
        // without the new search having opened it.
        results->hidePopup();
        text->setText(QString::fromUtf8(c.text));
        QTest::mouseClick(button, Qt::LeftButton);
        if (c.message) {
            EXPECT_EQ(m_dialogs->Calls(),
                      (std::vector<DialogCall>{DialogCall::Message(c.message, "", DialogIcon::None)}))
                << c.text;
            continue;
        }
        EXPECT_EQ(ComboTexts(window, "线路添加_服务器列表_组合框_被搜索"), c.found) << c.text;
        // Each result carries its row in the full list as item data, which is how a choice among
        // the results can be mapped back.
        for (size_t i = 0; i < c.indexes.size(); ++i) {
            EXPECT_EQ(results->itemData(static_cast<int>(i)).toInt(), c.indexes[i]) << c.text;
        }
        EXPECT_TRUE(results->view()->isVisible()) << c.text;
        EXPECT_TRUE(m_dialogs->Calls().empty()) << c.text;
    }

    // Choosing a result selects that server in 线路添加_服务器列表.
    text->setText(QStringLiteral("shanghai"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(results->count(), 1);
    results->hidePopup();
    // Emitted by hand because Qt sends activated only for a user's choice, not when the index is
    // set from code. The 0 is the row among the results, not the row in the full list.
    emit results->activated(0);
    EXPECT_EQ(servers->currentText(), QStringLiteral("10.0.1.1:8080&shanghai-1"));
}

}  // namespace
}  // namespace qmesh::gui_tests
