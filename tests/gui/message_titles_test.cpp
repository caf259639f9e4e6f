// The message boxes to which the console gives an empty title, as the operator sees them: the real Qt boxes of
// the real pages against the reference server. An empty title must not show the program's name.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/main_window.h"
#include "codes/log_balance_page.h"
#include "codes/vouchers_page.h"
#include "gui/console_fixture.h"
#include "shell/dialogs.h"

namespace qmesh::gui_tests {
namespace {

struct ShownBox {
    QString text, title;
};

class MessageTitlesTest : public ConsoleFixture {
protected:
    // Runs `trigger` with the console's own Qt dialogs and returns the first message box it shows (closed here).
    ShownBox BoxOf(const std::function<void()>& trigger) {
        std::unique_ptr<shell::Dialogs> scripted = shell::Dialogs::Install(nullptr);  // the Qt ones from now on
        ShownBox shown;
        bool seen = false;
        QTimer catcher;
        QObject::connect(&catcher, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || seen) return;
            seen = true;
            shown = {box->text(), box->windowTitle()};
            box->done(QMessageBox::Ok);
        });
        catcher.start(10);
        trigger();
        EXPECT_TRUE(WaitUntil([&] { return seen; }));
        shell::Dialogs::Install(std::move(scripted));
        return shown;
    }
};

TEST_F(MessageTitlesTest, EmptyTitlesShowBlankNotTheProgramsName) {
    app::MainWindow* window = LogIn("admin");
    ASSERT_NE(window, nullptr);
    auto* nodeText = Find<QLineEdit>(window, "线路添加_搜索节点_内容");
    auto* nodeSearch = Find<QPushButton>(window, "搜索节点");
    codes::VouchersPage* vouchers = window->VouchersPage();
    struct Case {
        const char* text;
        std::function<void()> trigger;
    };
    const Case cases[] = {
        {"搜索内容为空！", [&] { QTest::mouseClick(nodeSearch, Qt::LeftButton); }},
        {"没有搜索到",
         [&] {
             nodeText->setText(QStringLiteral("no-such-node"));
             QTest::mouseClick(nodeSearch, Qt::LeftButton);
         }},
        {"金额不能小于等于0",
         [&] {
             vouchers->AmountEdit()->setText(QStringLiteral("0"));
             QTest::mouseClick(vouchers->CreateButton(), Qt::LeftButton);
         }},
        {"数量不能小于等于0",
         [&] {
             vouchers->AmountEdit()->setText(QStringLiteral("0.5"));
             vouchers->CountEdit()->setText(QStringLiteral("0"));
             QTest::mouseClick(vouchers->CreateButton(), Qt::LeftButton);
         }},
        {"获取余额明细失败！",
         [&] {
             m_server->GetFaults().DropNextAnswers(1);
             window->LogBalancePage()->RefreshStatement();
         }},
    };
    for (const Case& c : cases) {
        const ShownBox box = BoxOf(c.trigger);
        EXPECT_EQ(box.text, QString::fromUtf8(c.text));
        EXPECT_FALSE(box.title.isEmpty()) << c.text << ": the platform would show the program's name";
        EXPECT_TRUE(box.title.trimmed().isEmpty()) << c.text << ": " << box.title.toStdString();
    }
}

}  // namespace
}  // namespace qmesh::gui_tests
