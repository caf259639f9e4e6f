// The 线路添加 page against qmesh-central: the candidate tree, the preview with its messages and cost line, the
// submission in line mode with the desktop result file, and the pickup-code issue.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "central/accounts.h"
#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "console_fixture.h"
#include "formats/bound_lines.h"
#include "generation/line_add_page.h"
#include "support/text.h"

namespace qmesh::gui_tests {
namespace {

using gui_support::DialogCall;
using shell::DialogIcon;

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class LineAddTest : public ConsoleFixture {
protected:
    app::MainWindow* m_window = nullptr;
    generation::LineAddPage* m_page = nullptr;
    std::filesystem::path m_desktop;

    void Open(const std::string& account, int serverItems = 3) {
        m_window = LogIn(account);
        ASSERT_NE(m_window, nullptr);
        m_page = m_window->LineAddPage();
        m_desktop = std::filesystem::path(m_home.path().toStdString()) / "desktop";
        m_page->SetDesktopFolder(m_desktop.string());
        Edit("线路生成_密码")->setText(QStringLiteral("pw"));
        ASSERT_TRUE(WaitUntil([&] { return Combo("线路添加_服务器列表")->count() == serverItems; }));
        ASSERT_TRUE(WaitUntil([&] { return Combo("项目选择_选择框")->count() == 2; }));
        ASSERT_TRUE(WaitUntil([&] { return !m_page->Busy(); }));
        m_dialogs->ClearCalls();
    }

    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(m_window, name); }
    QComboBox* Combo(const char* name) { return Find<QComboBox>(m_window, name); }
    QTreeWidget* Tree() { return Find<QTreeWidget>(m_window, "树型框1"); }
    QTreeWidget* List() { return Find<QTreeWidget>(m_window, "超级列表框_生成"); }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(m_window, name), Qt::LeftButton); }
    /// Clicks the button and waits until the page's requests are answered.
    void ClickAndWait(const char* name) {
        Click(name);
        ASSERT_TRUE(WaitUntil([&] { return !m_page->Busy(); }));
    }

    /// Chooses a range item: the tree is emptied at once.
    void ChooseRange(int index) {
        Combo("线路添加_服务器列表")->setCurrentIndex(index);
        ASSERT_EQ(Tree()->topLevelItemCount(), 0);
    }

    /// Sets the count, clicks 预览线路 and waits until the preview ended.
    void Preview(int count) {
        Edit("线路添加_数量")->setText(QString::number(count));
        Click("预览线路");
        ASSERT_TRUE(WaitUntil([&] { return !m_page->Busy(); }));
        QCoreApplication::processEvents();
    }

    /// Clicks the button and waits until the submission ended.
    void Submit(const char* button = "生成线路") {
        Click(button);
        ASSERT_TRUE(WaitUntil([&] { return !m_page->Busy() && m_window->isEnabled(); }, 20000));
        QCoreApplication::processEvents();
    }

    std::vector<std::string> Column(int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            texts.push_back(List()->topLevelItem(i)->text(column).toStdString());
        return texts;
    }

    std::string LastMessage() {
        const auto calls = m_dialogs->Calls();
        return calls.empty() ? std::string() : calls.back().text;
    }

    int64_t LineCount() {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().CountLines();
    }

    /// A server with `count` entry IPs, before Open: a submission of that many rows takes a while.
    void AddWideServer(int count) {
        std::vector<std::string> ips;
        for (int i = 1; i <= count; ++i) ips.push_back("198.18.9." + std::to_string(i));
        AddServer("node9", "10.0.0.9:8080", std::move(ips));
    }

    /// Starts a line-mode submission of the previewed rows with every answer slowed down, and waits for its first
    /// row's result.
    void StartSlowSubmission() {
        m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(20));
        m_dialogs->QueueText("slow");
        Click("生成线路");
        ASSERT_TRUE(WaitUntil([&] { return !Column(1)[0].empty(); }));
    }
};

TEST_F(LineAddTest, CandidateTree) {
    Open("admin");
    ClickAndWait("线路生成_树形框_查询");
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);  // "所有服务器": every server, item 0 itself adds nothing
    EXPECT_EQ(Tree()->topLevelItem(0)->text(0).toStdString(), "10.0.0.1:8080&node1");
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(Tree()->topLevelItem(1)->child(0)->text(0).toStdString(), "198.18.2.1");

    Click("线路生成_树形框_全选");
    Click("线路生成_树形框_全不选");
    for (QTreeWidgetItemIterator it(Tree()); *it; ++it) EXPECT_EQ((*it)->checkState(0), Qt::Unchecked);

    // Checking a root checks its IPs; unchecking them leaves the root checked with no IP: no candidate at all.
    Tree()->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Tree()->topLevelItem(1)->child(0)->checkState(0), Qt::Checked);
    Tree()->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked);
    Preview(1);
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_EQ(LastMessage().rfind("无符合条件的线路，请调整生成条件！\r\n\r\n", 0), 0u);

    // A hand-picked IP is the only candidate.
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);
    Tree()->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);
    Preview(1);
    EXPECT_EQ(Column(0), std::vector<std::string>{"198.18.0.2/1080/qmesh/pw/30天"});

    // The clear button, and no range chosen: an empty tree.
    Click("线路生成_树形框_清空");
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    ChooseRange(-1);
    ClickAndWait("线路生成_树形框_查询");
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
}

TEST_F(LineAddTest, PreviewChecksAndMessages) {
    Open("admin");
    struct Case {
        const char* control;
        const char* text;
        const char* message;
    };
    const Case cases[] = {{"线路生成_密码", "", "线路密码不可为空"},
                          {"线路生成_用户名", "", "线路用户名不可为空"},
                          {"线路生成_用户名", "a/b", "线路用户名不可含有/字符"}};
    for (const auto& c : cases) {
        const QString before = Edit(c.control)->text();
        Edit(c.control)->setText(QString::fromUtf8(c.text));
        m_dialogs->ClearCalls();
        Preview(1);
        EXPECT_EQ(m_dialogs->Calls(), std::vector{DialogCall::Message(c.message, " ", DialogIcon::None)});
        Edit(c.control)->setText(before);
    }
    m_dialogs->ClearCalls();
    Preview(0);
    EXPECT_EQ(m_dialogs->Calls(), std::vector{DialogCall::Message("生成数量不能为0", " ", DialogIcon::None)});

    // More wanted than there are IPs: all of them, and the message names both counts.
    m_dialogs->ClearCalls();
    Preview(5);
    EXPECT_EQ(List()->topLevelItemCount(), 3);
    EXPECT_EQ(LastMessage().rfind("预览的线路不足，请调整生成条件！设定 5 /实际 3\r\n\r\n请检查以下原因", 0), 0u);
    EXPECT_EQ(m_dialogs->Calls().back().title, "提示");
    EXPECT_EQ(Find<QLabel>(m_window, "线路生成_费用")->text().toStdString(),
              "预计扣费：135.00 元（3 条线路），当前余额：0.00 元。余额不足，超出部分的线路将生成失败");

    // One server as range, http port.
    ChooseRange(2);
    Combo("线路生成_线路类型")->setCurrentIndex(1);
    m_dialogs->ClearCalls();
    Preview(1);
    EXPECT_EQ(Column(0), std::vector<std::string>{"198.18.2.1/9191/qmesh/pw/30天"});
    EXPECT_EQ(Column(3), std::vector<std::string>{"node2"});
    EXPECT_EQ(m_dialogs->CallCount(), 0u);
}

TEST_F(LineAddTest, LineModeSubmission) {
    Open("admin");
    ChooseRange(2);
    Preview(1);
    m_dialogs->QueueText("批次/one");
    Submit();
    EXPECT_EQ(Column(1), std::vector<std::string>{"添加成功"});
    const auto calls = m_dialogs->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], DialogCall::Text("生成后将会在桌面保存文件，输入文件名即可，不需要文件后缀",
                                         "请输入保存的文件名", "线路生成"));
    EXPECT_EQ(calls[1], DialogCall::Message("提交完毕，结果请在左边查看，成功的线路已保存至桌面-批次/one.txt\r\n\r\n"
                                            "成功：1  失败:0",
                                            "完成", DialogIcon::None));
    EXPECT_EQ(ReadBytes(m_desktop / "批次" / "one.txt"),
              support::Utf8ToGbk("线路协议：Sock5\r\n格式为 IP|端口|账号|密码|到期时间\r\n"
                                 "198.18.2.1|1080|qmesh|pw|2025-4-6\r\n"));
    EXPECT_EQ(Find<QPushButton>(m_window, "生成线路")->text().toStdString(), "生成线路");

    // A second click without a new preview.
    m_dialogs->ClearCalls();
    Click("生成线路");
    EXPECT_EQ(m_dialogs->Calls(), std::vector{DialogCall::Message("已经生成过一次线路，请先重新预览后再生成", " ",
                                                                  DialogIcon::None)});
}

TEST_F(LineAddTest, RefusedAndFailingRows) {
    Open("admin");
    // A password holding "/": the row is refused before submission and gets no file line; cancelling the name
    // box names the file with three random letters.
    Edit("线路生成_密码")->setText(QStringLiteral("a/b"));
    ChooseRange(2);
    Preview(1);
    m_dialogs->QueueText(std::nullopt);
    Submit();
    EXPECT_EQ(Column(1), std::vector<std::string>{"线路信息错误-2"});
    const std::string closing = LastMessage();
    const std::string prefix = "提交完毕，结果请在左边查看，成功的线路已保存至桌面-";
    ASSERT_EQ(closing.rfind(prefix, 0), 0u);
    const std::string name = closing.substr(prefix.size(), 3);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(closing.substr(prefix.size() + 3), ".txt\r\n\r\n成功：0  失败:0");
    EXPECT_EQ(ReadBytes(m_desktop / (name + ".txt")),
              support::Utf8ToGbk("线路协议：Sock5\r\n格式为 IP|端口|账号|密码|到期时间\r\n"));

    // Every row failing: header and failed lines with an empty expiry.
    Edit("线路生成_密码")->setText(QStringLiteral("pw"));
    ChooseRange(0);
    Preview(3);
    m_server->GetFaults().SetLineServersDown(true);
    m_dialogs->QueueText("fail");
    Submit();
    EXPECT_EQ(Column(1), std::vector<std::string>(3, "线路服务器异常"));
    EXPECT_EQ(LastMessage(), "提交完毕，结果请在左边查看，成功的线路已保存至桌面-fail.txt\r\n\r\n成功：0  失败:3");
    const std::string file = support::GbkToUtf8(ReadBytes(m_desktop / "fail.txt"));
    EXPECT_EQ(file.rfind("线路协议：Sock5\r\n格式为 IP|端口|账号|密码|到期时间\r\n<!提交失败!>  ", 0), 0u);
    EXPECT_EQ(support::SplitText(file, "<!提交失败!>  ").size(), 4u);
    EXPECT_NE(file.find("|qmesh|pw|\r\n"), std::string::npos);
    m_server->GetFaults().SetLineServersDown(false);

    // A server deleted after the preview.
    Preview(3);
    {
        auto lock = m_server->GetStore().Lock();
        ASSERT_TRUE(m_server->GetStore().DeleteServer("node2"));
    }
    m_dialogs->QueueText("gone");
    Submit();
    const auto results = Column(1);
    const auto nodes = Column(3);
    for (size_t i = 0; i < results.size(); ++i) {
        if (nodes[i] == "node2") {
            EXPECT_EQ(results[i], "服务器信息错误-1");
        } else {
            // The same user name on node1 twice: the second is refused by the server.
            EXPECT_TRUE(results[i] == "添加成功" || results[i] == "已有相同用户名") << results[i];
        }
    }
}

TEST_F(LineAddTest, AgentWithSmallBalance) {
    Open("agent");  // balance 12.5; 30 days at 1.5 cost 45
    ChooseRange(2);
    Preview(1);
    EXPECT_EQ(Find<QLabel>(m_window, "线路生成_费用")->text().toStdString(),
              "预计扣费：45.00 元（1 条线路），当前余额：12.50 元。余额不足，超出部分的线路将生成失败");
    m_dialogs->QueueText("agent");
    Submit();
    EXPECT_EQ(Column(1), std::vector<std::string>{"代理余额不足"});

    // A line that fits: after the submission the cost line shows the balance left, as the title does.
    Edit("线路添加_有效时间")->setText(QStringLiteral("5"));
    Preview(1);
    EXPECT_EQ(Find<QLabel>(m_window, "线路生成_费用")->text().toStdString(),
              "预计扣费：7.50 元（1 条线路），当前余额：12.50 元");
    m_dialogs->QueueText("agent2");
    Submit();
    EXPECT_EQ(Column(1), std::vector<std::string>{"添加成功"});
    EXPECT_EQ(Find<QLabel>(m_window, "线路生成_费用")->text().toStdString(),
              "预计扣费：7.50 元（1 条线路），当前余额：5.00 元");
    EXPECT_TRUE(WaitUntil([&] { return m_window->windowTitle().endsWith(QStringLiteral("当前账户余额:5.00")); }))
        << m_window->windowTitle().toStdString();
}

TEST_F(LineAddTest, LimitFieldsTakeWholeNumbersFromMinusOne) {
    Open("admin");
    ChooseRange(2);
    Preview(1);
    Find<QCheckBox>(m_window, "线路生成_使用指定设定的连接数和带宽限制")->click();
    struct Case {
        const char* field;
        const char* text;
        const char* message;
    };
    const Case refused[] = {
        {"连接数", "abc", "连接数限制必须是-1或更大的整数"},
        {"连接数", "99999999999", "连接数限制必须是-1或更大的整数"},  // refused, not clamped
        {"带宽_上", "1.5", "上传带宽必须是-1或更大的整数"},
        {"带宽_下", "-2", "下载带宽必须是-1或更大的整数"},
        {"带宽_下", "", "下载带宽必须是-1或更大的整数"},
    };
    for (const auto& c : refused) {
        Edit(c.field)->setText(QString::fromUtf8(c.text));
        for (const char* button : {"生成线路", "生成提货码"}) {
            Edit("生成提货码_提货码")->setText(QStringLiteral("LIMITCODE"));
            m_dialogs->ClearCalls();
            Click(button);
            // Refused before any request: no name box, nothing created.
            EXPECT_EQ(m_dialogs->Calls(), std::vector{DialogCall::Message(c.message, " ", DialogIcon::None)})
                << c.field << " " << c.text << " " << button;
        }
        Edit(c.field)->setText(QStringLiteral("-1"));
    }
    EXPECT_EQ(LineCount(), 0);

    // Whole numbers from -1 up, blanks around them allowed, reach the line.
    Edit("连接数")->setText(QStringLiteral(" 5 "));
    Edit("带宽_上")->setText(QStringLiteral("2147483647"));
    Edit("带宽_下")->setText(QStringLiteral("-1"));
    m_dialogs->QueueText("limits");
    Submit();
    EXPECT_EQ(Column(1), std::vector<std::string>{"添加成功"});
    auto lock = m_server->GetStore().Lock();
    const auto server = m_server->GetStore().FindServer("node2");
    ASSERT_TRUE(server.has_value());
    const auto line = m_server->GetStore().FindLine(server->id, "qmesh");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->maxConnections, 5);
    EXPECT_EQ(line->upKbps, 2147483647);
    EXPECT_EQ(line->downKbps, -1);
}

TEST_F(LineAddTest, ItsButtonStopsASubmissionAndTheRowsDoneKeepTheirResults) {
    AddWideServer(40);
    Open("admin", 4);
    ChooseRange(3);
    Find<QCheckBox>(m_window, "用户名随机")->setChecked(true);
    Preview(40);
    ASSERT_EQ(List()->topLevelItemCount(), 40);
    auto* button = Find<QPushButton>(m_window, "生成线路");
    m_dialogs->ClearCalls();
    StartSlowSubmission();
    EXPECT_EQ(button->text().toStdString(), "停止");
    EXPECT_TRUE(m_window->isEnabled()) << "the window takes input while lines are created";
    EXPECT_FALSE(Find<QPushButton>(m_window, "预览线路")->isEnabled()) << "no new preview under a running submission";
    EXPECT_TRUE(WaitUntil([&] { return m_page->ProgressLine()->text().startsWith(QStringLiteral("已提交 ")); }));

    button->click();  // 停止
    ASSERT_TRUE(WaitUntil([&] { return !m_page->Busy(); }));
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
    const auto results = Column(1);
    const size_t done = static_cast<size_t>(std::count(results.begin(), results.end(), "添加成功"));
    ASSERT_GE(done, 1u);
    ASSERT_LT(done, 40u);
    // The rows done are the first ones; the rest were never sent.
    EXPECT_EQ(std::vector<std::string>(results.begin(), results.begin() + done),
              std::vector<std::string>(done, "添加成功"));
    EXPECT_EQ(std::vector<std::string>(results.begin() + done, results.end()), std::vector<std::string>(40 - done, ""));
    EXPECT_EQ(LineCount(), static_cast<int64_t>(done));
    EXPECT_EQ(LastMessage(), "提交完毕，结果请在左边查看，成功的线路已保存至桌面-slow.txt\r\n\r\n成功：" +
                                 std::to_string(done) + "  失败:0\r\n已停止：共 40 条，已提交 " + std::to_string(done) +
                                 " 条，其余未提交");
    const std::string file = support::GbkToUtf8(ReadBytes(m_desktop / "slow.txt"));
    EXPECT_EQ(support::SplitText(file, "\r\n").size(), 2 + done);  // the two header lines and the rows done
    EXPECT_EQ(button->text().toStdString(), "生成线路");
    EXPECT_TRUE(Find<QPushButton>(m_window, "预览线路")->isEnabled());
    EXPECT_TRUE(m_page->ProgressLine()->text().isEmpty());
    // The rows were submitted once: the gate holds as after a full run.
    m_dialogs->ClearCalls();
    Click("生成线路");
    EXPECT_EQ(LastMessage(), "已经生成过一次线路，请先重新预览后再生成");
}

TEST_F(LineAddTest, ClosingTheWindowMidSubmissionEndsIt) {
    AddWideServer(40);
    Open("admin", 4);
    ChooseRange(3);
    Find<QCheckBox>(m_window, "用户名随机")->setChecked(true);
    Preview(40);
    StartSlowSubmission();
    QPointer<app::MainWindow> window(m_window);
    m_dialogs->QueueYesNo(true);
    ASSERT_TRUE(m_window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // joins the submission
    EXPECT_TRUE(window.isNull());
    const int64_t lines = LineCount();
    EXPECT_GE(lines, 1);
    EXPECT_LT(lines, 40);
    m_server->GetFaults().SetAnswerDelay(std::chrono::milliseconds(0));
}

TEST_F(LineAddTest, VerificationColumnIsWideAndLongCellsShowTheirFullText) {
    Open("admin");
    ChooseRange(2);
    Preview(1);
    QTreeWidget* list = List();
    const std::string usual = "Sock5 203.0.113.7|中国广东省深圳市-AS4134 CHINANET/ping:12ms/收发:230ms";
    EXPECT_GE(list->columnWidth(2), list->fontMetrics().horizontalAdvance(QString::fromStdString(usual)));

    // The operator rests the pointer on the cell.
    auto hover = [&](const QString& text) {
        list->topLevelItem(0)->setText(2, text);
        const QRect cell = list->visualRect(list->model()->index(0, 2));
        QHelpEvent event(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(list->viewport(), &event);
    };
    hover(QStringLiteral("验证中"));
    EXPECT_FALSE(QToolTip::isVisible()) << "a text that fits needs no tooltip";
    const QString longText = QString::fromStdString(usual + "/" + usual);
    hover(longText);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), longText);
}

TEST_F(LineAddTest, PickupCodeIssue) {
    Open("admin");
    m_dialogs->ClearCalls();
    Click("生成提货码");
    EXPECT_EQ(m_dialogs->Calls(),
              std::vector{DialogCall::Message("没有要生成的线路，请先调整生成条件后点击预览再生成", " ",
                                              DialogIcon::None)});
    ChooseRange(1);
    Find<QCheckBox>(m_window, "用户名随机")->setChecked(true);  // two lines on one server need two user names
    Preview(2);
    m_dialogs->ClearCalls();
    Click("生成提货码");
    EXPECT_EQ(m_dialogs->Calls(), std::vector{DialogCall::Message("提货码不可为空，请先点击随机生成", " ",
                                                                  DialogIcon::None)});
    Click("随机");
    const std::string code = Edit("生成提货码_提货码")->text().toStdString();
    ASSERT_EQ(code.size(), 18u);
    EXPECT_EQ(code.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos);
    m_dialogs->ClearCalls();
    m_dialogs->QueueText("code");
    Submit("生成提货码");
    EXPECT_EQ(Column(1), std::vector<std::string>(2, "添加成功"));
    EXPECT_EQ(Column(2), std::vector<std::string>(2, "未提货无法使用线路"));
    EXPECT_EQ(m_dialogs->Calls().back(),
              DialogCall::Message("提交完毕，结果请在左边查看，成功的线路已保存至桌面-code.txt\r\n\r\n成功：2  失败:0"
                                  "\r\n注意如果有失败的提示，请删除提货码重新生成！",
                                  "完成-已自动复制提货码", DialogIcon::None));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), code);
    EXPECT_EQ(support::GbkToUtf8(ReadBytes(m_desktop / "code.txt"))
                  .rfind("线路协议：Sock5提货码为：" + code + "，提货码绑定项目：原神\r\n", 0),
              0u);

    // The code holds its bound lines (one per row: server entry|ip:port:user:password); picking it up makes
    // them usable.
    const auto details = commands::QueryPickupCode(m_window->Context().link, code);
    ASSERT_TRUE(details.Ok());
    const formats::BoundLines bound = formats::ParseBoundLines(details.value.boundLines);
    ASSERT_EQ(bound.lines.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string row = Column(0)[i];
        const auto& line = bound.lines[i];
        EXPECT_EQ(line.server, "10.0.0.1:8080&node1");
        EXPECT_EQ(line.ip + "/" + line.port + "/" + line.user + "/" + line.password + "/30天", row);
    }
    EXPECT_EQ(details.value.project, "原神");
    {
        auto lock = m_server->GetStore().Lock();
        const auto lines = m_server->GetStore().LinesOfCode(code);
        ASSERT_EQ(lines.size(), 2u);
        for (const auto& line : lines) EXPECT_FALSE(line.enabled);
    }
    const auto outcome = m_server->PickUp(code, "buyer");
    EXPECT_EQ(outcome.result, central::PickupOutcome::Result::PickedUp);
    ASSERT_EQ(outcome.lines.size(), 2u);
    for (const auto& line : outcome.lines) EXPECT_TRUE(line.enabled);

    // The same code again after a new preview: refused before anything is created.
    ChooseRange(2);
    Preview(1);
    m_dialogs->ClearCalls();
    ClickAndWait("生成提货码");
    EXPECT_EQ(m_dialogs->Calls(), std::vector{DialogCall::Message("提货码：" + code + " 已存在，请点击随机生成不同的提货码",
                                                                  "提货码错误", DialogIcon::None)});
}

TEST_F(LineAddTest, PickupCodeNeedsItsPermission) {
    AddAccount("helper", central::kRoleAgent, 1.0, 30, "通讯_添加线路");
    m_window = LogIn("helper");
    ASSERT_NE(m_window, nullptr);
    m_dialogs->ClearCalls();
    Click("生成提货码");
    EXPECT_EQ(m_dialogs->Calls(),
              std::vector{DialogCall::Message("当前用户没有新增提货码权限", "权限不足", DialogIcon::None)});
}

TEST_F(LineAddTest, VerificationSoldIpsAndUnwritableFile) {
    // A line server on loopback whose proxy port refuses: its new line fails verification.
    {
        formats::ServerRecord record{"10.0.0.3:8080", "node3", {"127.0.0.1"}, 1.5, 100, 100, -1, 1, 1};
        auto lock = m_server->GetStore().Lock();
        bool added = false;
        ASSERT_TRUE(m_server->GetStore().SaveServer(record, &added));
    }
    Open("admin", 4);
    // An IP sold for 原神 is not proposed for it, but is for 王者荣耀.
    commands::NewLine sold;
    sold.nodeName = "node2";
    sold.user = "sold";
    sold.password = "pw";
    sold.days = 3;
    sold.project = "原神";
    sold.address = "198.18.2.1/1080";
    ASSERT_TRUE(commands::AddLine(m_window->Context().link, sold).Ok());
    ChooseRange(2);
    Preview(1);
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    Combo("项目选择_选择框")->setCurrentIndex(1);
    Preview(1);
    EXPECT_EQ(Column(0), std::vector<std::string>{"198.18.2.1/1080/qmesh/pw/30天"});

    ChooseRange(3);
    Preview(1);
    Find<QCheckBox>(m_window, "成功生成后立即验证线路")->setChecked(true);
    // The desktop folder cannot be created (a file stands in its way): the lines are created all the same and
    // the operator is told that the file is missing.
    std::ofstream(m_desktop) << "a file";
    m_dialogs->ClearCalls();
    m_dialogs->QueueText("verified");
    Submit();
    EXPECT_EQ(Column(1), std::vector<std::string>{"添加成功"});
    const auto calls = m_dialogs->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].title, "错误");
    EXPECT_EQ(calls[1].text.rfind("结果文件保存失败：" + (m_desktop / "verified.txt").string(), 0), 0u);
    EXPECT_EQ(calls[2].title, "完成");
    // The test's settings name no lookup service: the row says so instead of calling the line dead.
    EXPECT_TRUE(WaitUntil([&] { return Column(2)[0] == "未设置验证服务（[verify]）"; }, 20000)) << Column(2)[0];
}

}  // namespace
}  // namespace qmesh::gui_tests
