#include "shell/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "gui_support/scripted_dialogs.h"
#include "gui_support/test_application.h"
#include "shell/qt_translation.h"

using namespace qmesh::shell;
using qmesh::gui_support::DialogCall;
using qmesh::gui_support::ScopedScriptedDialogs;
using qmesh::gui_support::ScriptedDialogs;

namespace {

class DialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qmesh::gui_support::EnsureApplication(); }

    // Calls `act` with the first modal dialog that shows up (on the GUI thread); after 10 s without one the
    // test goes on without it so that it cannot hang.
    static void WhenModalShows(std::function<void(QWidget*)> act) {
        // On the heap because it must outlive this function, which returns before the dialog
        // opens; it deletes itself when it is done.
        auto* timer = new QTimer;
        // Shared with the lambda, which goes on using it after this function has returned.
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        QObject::connect(timer, &QTimer::timeout, [timer, act, elapsed] {
            QWidget* modal = QApplication::activeModalWidget();
            // Keeps polling while there is no dialog and the 10 s are not over.
            if (!modal && elapsed->elapsed() < 10000) return;
            // Stopped before act runs, so that it cannot call act a second time. deleteLater is
            // used because the timer is still emitting its signal.
            timer->stop();
            timer->deleteLater();
            if (modal) act(modal);
        });
        timer->start(10);
    }

    // A modal that is not a message box is reported as a failure instead of being clicked through
    // a null pointer.
    static void ClickButton(QWidget* modal, QMessageBox::StandardButton which) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(which)->click();
    }
};

// A copy of what the box showed, since the box itself is gone once the call returns. The defaults
// differ from what the tests expect, so a box that was not seen fails the checks.
struct SeenBox {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    bool onGuiThread = false;
};

// A widget that is not a message box, or a null one, gives the defaults.
SeenBox Inspect(QWidget* modal) {
    SeenBox seen;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen = {box->text(), box->windowTitle(), box->icon(), box->textFormat(),
                box->thread() == QCoreApplication::instance()->thread()};
    }
    return seen;
}

}  // namespace

TEST_F(DialogsTest, QtYesNoShowsTheExactTextsAndReturnsTheAnswer) {
    struct Case {
        QMessageBox::StandardButton click;
        bool expected;
    };
    for (Case c : {Case{QMessageBox::Yes, true}, Case{QMessageBox::No, false}}) {
        SeenBox seen;
        // Armed before the question, which does not return until a button is clicked. The
        // references stay valid because the dialog is answered within this iteration.
        WhenModalShows([&](QWidget* modal) {
            seen = Inspect(modal);
            ClickButton(modal, c.click);
        });
        // The "<b>" is there to be shown literally: with automatic text detection it could be
        // taken for markup, hence the check for PlainText below.
        EXPECT_EQ(Dialogs::Current().AskYesNo(nullptr, "确认退出吗？<b>", "请确认", DialogIcon::Question), c.expected);
        EXPECT_EQ(seen.text, QStringLiteral("确认退出吗？<b>"));
        EXPECT_EQ(seen.title, QStringLiteral("请确认"));
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        EXPECT_EQ(seen.format, Qt::PlainText);
    }
}

TEST_F(DialogsTest, QtButtonsSpeakChineseWithQtsTranslation) {
    ASSERT_TRUE(InstallQtChineseTranslation(*QCoreApplication::instance())) << "qt6-translations-l10n missing";
    QStringList captions;
    WhenModalShows([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons()) captions << button->text();
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(Dialogs::Current().AskYesNo(nullptr, "确认退出吗？", "请确认", DialogIcon::Question));
    ASSERT_EQ(captions.size(), 2);
    for (const QString& caption : captions) {
        EXPECT_FALSE(caption.contains(QStringLiteral("Yes")) || caption.contains(QStringLiteral("No")))
            << caption.toStdString();
    }
    // The caption may or may not carry the mnemonic "(&Y)"; both forms are accepted.
    EXPECT_TRUE(captions.contains(QStringLiteral("是(&Y)")) || captions.contains(QStringLiteral("是")))
        << captions.join(QLatin1Char(',')).toStdString();
}

TEST_F(DialogsTest, AnEmptyTitleShowsBlankNotTheProgramsName) {
    // Gives the program a recognisable name, which must not turn up as the title.
    QCoreApplication::setApplicationName(QStringLiteral("qmesh-console"));
    SeenBox seen;
    WhenModalShows([&](QWidget* modal) {
        seen = Inspect(modal);
        ClickButton(modal, QMessageBox::Ok);
    });
    Dialogs::Current().ShowMessage(nullptr, "搜索内容为空！", "", DialogIcon::Warning);
    EXPECT_EQ(seen.text, QStringLiteral("搜索内容为空！"));
    // The platform shows the program's name for an empty window title.
    EXPECT_FALSE(seen.title.isEmpty());
    // Not empty, yet nothing remains after trimming: the title is made of blanks.
    EXPECT_TRUE(seen.title.trimmed().isEmpty()) << seen.title.toStdString();
}

TEST_F(DialogsTest, TheSaveDialogIsQtsOwnInChineseAndReturnsTheChosenPath) {
    ASSERT_TRUE(InstallQtChineseTranslation(*QCoreApplication::instance())) << "qt6-translations-l10n missing";
    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("余额明细.csv"));
    QStringList captions;
    // Starts as true so that a dialog that was not seen fails the check below.
    bool native = true;
    WhenModalShows([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // With this option set Qt builds the dialog from its own widgets, which is also why the
        // buttons and labels can be found as children.
        native = dialog->testOption(QFileDialog::DontUseNativeDialog) == false;
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) captions << button->text();
        for (QLabel* label : dialog->findChildren<QLabel*>()) captions << label->text();
        dialog->selectFile(chosen);
        // Called by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(Dialogs::Current().AskSaveFile(nullptr, "导出余额明细", "余额明细.csv", "CSV (*.csv)"),
              chosen.toStdString());
    EXPECT_FALSE(native);
    // Looks through the captions joined into one string, so an English word inside a longer
    // caption is found too.
    for (const char* english : {"Save", "Cancel", "File name", "Look in", "Folder"}) {
        EXPECT_FALSE(captions.join(QLatin1Char('|')).contains(QLatin1String(english))) << english;
    }
    EXPECT_TRUE(captions.contains(QStringLiteral("保存(&S)"))) << captions.join(QLatin1Char(',')).toStdString();
}

TEST_F(DialogsTest, QtMessageFromAWorkerShowsOnTheGuiThreadWithoutHoldingTheWorker) {
    SeenBox seen;
    bool shown = false;
    // The timer belongs to this GUI thread, so it does not tick until events are processed further
    // down.
    WhenModalShows([&](QWidget* modal) {
        seen = Inspect(modal);
        shown = true;
        ClickButton(modal, QMessageBox::Ok);
    });
    // Stays empty if the worker gets no answer, which is different from the refusal, false.
    std::optional<bool> answer;
    std::thread worker([&] {
        Dialogs::Current().ShowMessage(nullptr, "管理端已经启动了，请勿重复启动！", " ", DialogIcon::Warning);
        // A question would need the operator on the GUI thread: refused rather than waited for.
        answer = Dialogs::Current().AskYesNo(nullptr, "继续吗？", " ", DialogIcon::Question);
    });
    worker.join();  // returns without a single event processed here
    EXPECT_EQ(answer, false);
    QElapsedTimer guard;
    // Waits longer than the 10 s after which WhenModalShows gives up, so a missing box ends in
    // failed checks and not in a hang.
    guard.start();
    while (!shown && guard.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(seen.onGuiThread);
    EXPECT_EQ(seen.text, QStringLiteral("管理端已经启动了，请勿重复启动！"));
    EXPECT_EQ(seen.title, QStringLiteral(" "));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

TEST_F(DialogsTest, QtTimedMessageClosesByItself) {
    SeenBox seen;
    bool forced = false;
    // Only looks; a box still open after 10 s is closed here so that a failure cannot hang the test.
    WhenModalShows([&](QWidget* modal) {
        seen = Inspect(modal);
        // The box is the context object: if it is destroyed first, the callback is dropped and
        // does not touch forced or the box afterwards.
        QTimer::singleShot(10000, modal, [&forced, modal] {
            forced = true;
            qobject_cast<QDialog*>(modal)->done(0);
        });
    });
    // Returns when the box closes. With a display time of 50 ms that is long before the forced
    // close, so forced stays false.
    Dialogs::Current().ShowTimedMessage(nullptr, "程序即将自动重启", "登陆账户异常", DialogIcon::Error, 50);
    EXPECT_FALSE(forced);
    EXPECT_EQ(seen.text, QStringLiteral("程序即将自动重启"));
    EXPECT_EQ(seen.title, QStringLiteral("登陆账户异常"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
}

TEST_F(DialogsTest, QtInputBoxReturnsTheTextOrNothing) {
    WhenModalShows([](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->labelText(), QStringLiteral("请输入备注"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("修改备注"));
        // The initial text is offered for editing, before the test replaces it.
        EXPECT_EQ(dialog->textValue(), QStringLiteral("旧"));
        dialog->setTextValue(QStringLiteral("新备注"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(Dialogs::Current().AskText(nullptr, "请输入备注", "修改备注", "旧"), "新备注");

    // Cancelling gives nullopt, which a caller can tell from a confirmed empty text.
    WhenModalShows([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    EXPECT_EQ(Dialogs::Current().AskText(nullptr, "请输入备注", "修改备注", ""), std::nullopt);
}

TEST_F(DialogsTest, ScriptedDialogsRecordInOrderAndAnswerFromQueues) {
    // Replaces the current dialogs until the end of the scope.
    ScopedScriptedDialogs scripted;
    EXPECT_EQ(&Dialogs::Current(), &*scripted);
    scripted->QueueYesNo(false);
    scripted->QueueText("abc");
    scripted->SetDefaultText("default");

    Dialogs& dialogs = Dialogs::Current();
    dialogs.ShowMessage(nullptr, "连接服务器失败", "错误", DialogIcon::Error);
    EXPECT_FALSE(dialogs.AskYesNo(nullptr, "q1", "t", DialogIcon::Question));
    EXPECT_TRUE(dialogs.AskYesNo(nullptr, "q2", "t", DialogIcon::Question));  // queue empty: default Yes
    // A queued text is used up first; the next question finds the queue empty and gets the default
    // text.
    EXPECT_EQ(dialogs.AskText(nullptr, "in", "t", "init"), "abc");
    EXPECT_EQ(dialogs.AskText(nullptr, "in", "t", ""), "default");
    dialogs.ShowTimedMessage(nullptr, "m", "t", DialogIcon::Error, 5000);

    // The calls are kept in one sequence across the different kinds, so the order between a
    // message and a question is checked as well. A text question without an initial value equals
    // one with an empty value.
    const std::vector<DialogCall> expected = {
        DialogCall::Message("连接服务器失败", "错误", DialogIcon::Error),
        DialogCall::YesNo("q1", "t", DialogIcon::Question),
        DialogCall::YesNo("q2", "t", DialogIcon::Question),
        DialogCall::Text("in", "t", "init"),
        DialogCall::Text("in", "t"),
        DialogCall::TimedMessage("m", "t", DialogIcon::Error, 5000),
    };
    EXPECT_EQ(scripted->Calls(), expected);
}

TEST_F(DialogsTest, ScriptedDialogsTakeCallsFromWorkersAndRestoreThePrevious) {
    Dialogs* before = &Dialogs::Current();
    {
        // The inner scope ends the replacement, so the last line can check that the previous
        // dialogs are back.
        ScopedScriptedDialogs scripted;
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([] {
                for (int i = 0; i < 25; ++i) Dialogs::Current().ShowMessage(nullptr, "x", "y", DialogIcon::None);
            });
        }
        // Four workers with 25 messages each make 100 calls.
        EXPECT_TRUE(scripted->WaitForCalls(100));
        // Joined while the scripted dialogs still exist, as the workers reach them through
        // Current().
        for (auto& worker : workers) worker.join();
        EXPECT_EQ(scripted->CallCount(), 100u);
    }
    EXPECT_EQ(&Dialogs::Current(), before);
}
