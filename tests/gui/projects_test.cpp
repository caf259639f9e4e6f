// The projects: refresh into the three controls, save with its line check, the project search.
#include "servers/projects.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "console_fixture.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;

// Drives the real main window against the fixture's server. Each test sets widgets by their string
// keys, clicks a button, then compares the widgets, the recorded dialogs and the server's project
// text.
class ProjectsTest : public ConsoleFixture {
protected:
    app::MainWindow* m_window = nullptr;

    void SetUp() override {
        ConsoleFixture::SetUp();
        m_window = LogIn("admin");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // m_window without checking it.
        ASSERT_NE(m_window, nullptr);
        // The tests compare the whole list of calls, so anything recorded during login has to be
        // dropped first.
        m_dialogs->ClearCalls();
    }
    // Replaces the whole text of the box, so the argument is the complete list to save and not an
    // addition to it.
    void Save(const char* text) {
        Find<QPlainTextEdit>(m_window, "添加项目_项目名")->setPlainText(QString::fromUtf8(text));
        Click("添加项目");
    }
    void Click(const char* button) {
        QTest::mouseClick(Find<QPushButton>(m_window, button), Qt::LeftButton);
        // Waits for the project list to go idle, so a caller can check widgets and server text
        // right after the click.
        ASSERT_TRUE(WaitUntil([&] { return !m_window->ProjectList().Busy(); }));
    }
};

TEST_F(ProjectsTest, RefreshFillsTheControls) {
    EXPECT_EQ(Find<QPlainTextEdit>(m_window, "添加项目_项目名")->toPlainText(),
              QStringLiteral("原神：YuanShen.exe\n王者荣耀：sgame.exe,sgame2.exe\n"));
    EXPECT_EQ(ComboTexts(m_window, "项目选择_选择框"), (std::vector<std::string>{"原神", "王者荣耀"}));
    // This combo has an empty entry in front, so a project's index here is one higher than in the
    // selection box: 原神 is 1 here and 0 there.
    EXPECT_EQ(ComboTexts(m_window, "搜索_项目"), (std::vector<std::string>{"", "原神", "王者荣耀"}));
    EXPECT_EQ(Find<QComboBox>(m_window, "项目选择_选择框")->currentIndex(), 0);

    // "重新获取" shows the server's current list.
    SetProjects("和平精英：pubg.exe\r\n");
    Click("重新获取");
    EXPECT_EQ(ComboTexts(m_window, "项目选择_选择框"), std::vector<std::string>{"和平精英"});
}

TEST_F(ProjectsTest, SaveSendsTheNonEmptyLinesAndRefreshes) {
    // The blank second line is dropped, while the repeated 原神 stays as a separate entry in its
    // original order. Every line sent ends in \r\n, the last included.
    Save("原神：a.exe\n\n和平精英：pubg.exe\n原神：b.exe");
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("保存项目成功", "成功", DialogIcon::None)}));
    EXPECT_EQ(ServerProjects(), "原神：a.exe\r\n和平精英：pubg.exe\r\n原神：b.exe\r\n");
    EXPECT_EQ(ComboTexts(m_window, "项目选择_选择框"), (std::vector<std::string>{"原神", "和平精英", "原神"}));
}

TEST_F(ProjectsTest, SaveRefusesALineWithoutTheColonByNumber) {
    const std::string before = ServerProjects();
    // The third line has an ASCII colon in place of the full-width one. Blank lines count towards
    // the number, so the message says 3 and not 2.
    Save("原神：a.exe\n\n和平精英:pubg.exe");
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("格式为 项目名称：进程名1.exe,进程名2.exe 请检查第3行",
                                                           "错误", DialogIcon::None)}));
    // One bad line stops the whole save: the valid first line is not stored either.
    EXPECT_EQ(ServerProjects(), before);
}

TEST_F(ProjectsTest, FailedSaveSaysSo) {
    m_server->GetFaults().CloseOnNextRequests(1);
    Save("原神：a.exe");
    EXPECT_EQ(m_dialogs->Calls(), (std::vector<DialogCall>{DialogCall::Message("新保存项目失败！请检查服务器连接后重试",
                                                                               "失败", DialogIcon::None)}));
}

TEST_F(ProjectsTest, AFailedReadKeepsTheLastListAndCannotBeSaved) {
    auto* box = Find<QPlainTextEdit>(m_window, "添加项目_项目名");
    auto* save = Find<QPushButton>(m_window, "添加项目");
    auto* note = Find<QLabel>(m_window, "项目管理_读取状态");
    const QString good = box->toPlainText();
    const std::string before = ServerProjects();
    ASSERT_TRUE(save->isEnabled());

    // The fault covers one request, which the refresh below uses up, so the later refresh
    // succeeds.
    m_server->GetFaults().CloseOnNextRequests(1);
    Click("重新获取");
    EXPECT_EQ(box->toPlainText(), good);  // the last list read, never an empty one
    EXPECT_EQ(ComboTexts(m_window, "项目选择_选择框"), (std::vector<std::string>{"原神", "王者荣耀"}));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("读取失败，保留上次读取的内容，读取成功前不可保存"));
    // With the box empty, a save that slipped through would change the server's text and fail the
    // comparison below.
    box->clear();
    Click("添加项目");  // disabled: nothing goes out
    EXPECT_EQ(ServerProjects(), before);
    // A failed read is reported by the label alone, without a dialog.
    EXPECT_TRUE(m_dialogs->Calls().empty());

    Click("重新获取");  // a good read makes it saveable again
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(note->isHidden());
}

TEST_F(ProjectsTest, Search) {
    // The order matters: 王者荣耀 is at index 1, ahead of the shorter 王者 at 2. An exact search for 王者
    // must therefore pass over index 1, while a fuzzy 王 matches both and stops at 1.
    SetProjects("原神：a.exe\r\n王者荣耀：b.exe\r\n王者：c.exe\r\n");
    Click("重新获取");
    auto* choice = Find<QComboBox>(m_window, "项目选择_选择框");
    struct Case {
        const char* text;
        bool fuzzy;
        int selected;  // -1: the "没有搜索到！" message
    } cases[] = {
        {"王者", false, 2},        // exact
        {"荣耀", false, -1},       // not exact
        {"荣耀", true, 1},         // the item contains the text
        {"王者荣耀2区", true, 1},  // the text contains the item
        {"王", true, 1},           // the first match wins
        {"Genshin", true, -1},
    };
    for (const Case& c : cases) {
        m_dialogs->ClearCalls();
        // No case expects index 0 as a hit, so starting there shows both that a hit moves the
        // selection and that a miss leaves it alone.
        choice->setCurrentIndex(0);
        Find<QLineEdit>(m_window, "搜索项目_值")->setText(QString::fromUtf8(c.text));
        Find<QCheckBox>(m_window, "模糊搜索")->setChecked(c.fuzzy);
        QTest::mouseClick(Find<QPushButton>(m_window, "搜索项目"), Qt::LeftButton);
        if (c.selected < 0) {
            EXPECT_EQ(m_dialogs->Calls(),
                      (std::vector<DialogCall>{DialogCall::Message("没有搜索到！", " ", DialogIcon::None)}))
                << c.text;
            EXPECT_EQ(choice->currentIndex(), 0) << c.text;
        } else {
            EXPECT_EQ(choice->currentIndex(), c.selected) << c.text;
            EXPECT_TRUE(m_dialogs->Calls().empty()) << c.text;
        }
    }
    // The fuzzy box is still checked from the last case. Every item contains an empty text, so
    // this must be answered by the prompt before any matching.
    Find<QLineEdit>(m_window, "搜索项目_值")->clear();
    m_dialogs->ClearCalls();
    QTest::mouseClick(Find<QPushButton>(m_window, "搜索项目"), Qt::LeftButton);
    EXPECT_EQ(m_dialogs->Calls(),
              (std::vector<DialogCall>{DialogCall::Message("请输入搜索内容", " ", DialogIcon::None)}));
}

}  // namespace
}  // namespace qmesh::gui_tests
