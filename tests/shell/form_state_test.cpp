/*
 * Tests saving named controls to a section of a GBK-encoded INI file and restoring them, plus the
 * INI document and its line-break escapes. Form tests fill a window, save it and check the file
 * text, or write a file by hand and restore from it. The fixture gives every form test a fresh
 * temporary directory and converts between the file's GBK and the UTF-8 of the test literals. The
 * two IniDocument tests work on strings in memory and need neither the fixture nor a QApplication.
 */
#include "shell/form_state.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>

#include "gui_support/test_application.h"
#include "platform/password_protection.h"
#include "shell/ini_document.h"
#include "support/text.h"

using namespace qmesh::shell;
using qmesh::support::GbkToUtf8;
using qmesh::support::Utf8ToGbk;

namespace {

// A window with one control of each kind that takes part, plus some that do not.
struct TestWindow {
    // Object names matter here, because they become the keys in the saved file. A control added or
    // renamed here changes what the save and restore tests see.
    TestWindow() {
        auto* layout = new QVBoxLayout(&window);
        account = Add<QLineEdit>(layout, "账户");
        password = Add<QLineEdit>(layout, "密码");
        password->setEchoMode(QLineEdit::Password);
        remember = Add<QCheckBox>(layout, "记住密码");
        socks = Add<QRadioButton>(layout, "协议_socks5");
        http = Add<QRadioButton>(layout, "协议_http");
        // The group is exclusive by default, so checking one radio button unchecks the other. The
        // round trip relies on this: checking http alone must save socks5 as 假.
        auto* group = new QButtonGroup(&window);
        group->addButton(socks);
        group->addButton(http);
        socks->setChecked(true);
        project = Add<QComboBox>(layout, "线路添加_项目");
        project->addItems({"A", "B", "C"});
        // An editable box without a name has no key to be stored under, so its text must not turn
        // up in the file.
        Add<QLineEdit>(layout, "")->setText("unnamed");
        Add<QSpinBox>(layout, "线路添加_天数")->setValue(7);
    }
    template <typename W>
    W* Add(QVBoxLayout* layout, const char* name) {
        // The window is the parent and deletes the widget, so the raw pointers kept in the struct
        // are valid only as long as the window lives.
        auto* widget = new W(&window);
        widget->setObjectName(QString::fromUtf8(name));
        layout->addWidget(widget);
        return widget;
    }

    QWidget window;
    QLineEdit* account;
    QLineEdit* password;
    QCheckBox* remember;
    QRadioButton* socks;
    QRadioButton* http;
    QComboBox* project;
};

class FormStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qmesh::gui_support::EnsureApplication(); }
    void SetUp() override {
        // googletest builds a new fixture per test, so the directory differs each time and both
        // variables must be set again before the test body runs. They stay set in the process
        // after the test ends.
        qputenv("QMESH_HOME", m_home.path().toUtf8());
        qputenv("QMESH_KEY_FILE", (m_home.path() + "/key/protect.key").toUtf8());
    }
    std::string Path() const { return FormStatePath(); }
    // Opened without text mode, so the CRLF pairs reach the checks unchanged. A file that cannot
    // be opened gives an empty string, in which an "is absent" check would pass; callers therefore
    // assert that the save succeeded first.
    std::string FileText() const {
        QFile file(QString::fromStdString(Path()));
        return file.open(QIODevice::ReadOnly) ? GbkToUtf8(file.readAll().toStdString()) : std::string();
    }
    // Replaces the whole file. A failed assertion leaves only this helper, not the calling test.
    // The file is closed when the helper returns, so a restore that follows reads the complete
    // content.
    void WriteFile(const std::string& utf8) const {
        QFile file(QString::fromStdString(Path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        std::string gbk = Utf8ToGbk(utf8);
        file.write(gbk.data(), static_cast<qint64>(gbk.size()));
    }

    QTemporaryDir m_home;
};

}  // namespace

TEST_F(FormStateTest, RoundTripOfTheFourKinds) {
    TestWindow saved;
    saved.account->setText("admin 01");
    saved.password->setText("p@ss 密码");
    saved.remember->setChecked(true);
    saved.http->setChecked(true);
    saved.project->setCurrentIndex(2);
    ASSERT_TRUE(SaveFormState(&saved.window, kLoginWindowSection, Path()));

    const std::string text = FileText();
    EXPECT_NE(text.find("[验证窗口]\r\n"), std::string::npos);
    for (const char* line :
         {"账户=admin 01\r\n", "记住密码=真\r\n", "协议_socks5=假\r\n", "协议_http=真\r\n", "线路添加_项目=2\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("线路添加_天数"), std::string::npos);  // spin boxes do not take part
    EXPECT_EQ(text.find("unnamed"), std::string::npos);

    // A second window starts from the defaults (empty boxes, socks5 checked, index 0), so matching
    // values can only come from the file.
    TestWindow restored;
    ASSERT_TRUE(RestoreFormState(&restored.window, kLoginWindowSection, Path()));
    EXPECT_EQ(restored.account->text(), saved.account->text());
    EXPECT_EQ(restored.password->text(), saved.password->text());
    EXPECT_TRUE(restored.remember->isChecked());
    EXPECT_TRUE(restored.http->isChecked());
    EXPECT_FALSE(restored.socks->isChecked());
    EXPECT_EQ(restored.project->currentIndex(), 2);
}

TEST_F(FormStateTest, MultiLineBoxesKeepTheirLineBreaks) {
    auto build = [](QWidget& window, QPlainTextEdit*& input, QPlainTextEdit*& log) {
        auto* layout = new QVBoxLayout(&window);
        input = new QPlainTextEdit(&window);
        input->setObjectName(QStringLiteral("设置_IP列表"));
        log = new QPlainTextEdit(&window);
        log->setObjectName(QStringLiteral("日志输出编辑框"));
        log->setReadOnly(true);  // written by the program: not part of the state
        layout->addWidget(input);
        layout->addWidget(log);
    };
    QWidget saved;
    QPlainTextEdit *input = nullptr, *log = nullptr;
    build(saved, input, log);
    // Mixes the cases that escaping could confuse: real line breaks, an empty line, a literal
    // backslash followed by n, a backslash right before a real break, and leading and trailing
    // spaces. In the file a break becomes the four characters \r\n and a backslash is doubled, so
    // the literal \n is stored as \\n and cannot be read back as a break.
    const QString text = QStringLiteral("198.18.0.1\n\n域名\\n不是换行\\\n  末行 ");
    input->setPlainText(text);
    log->setPlainText(QStringLiteral("log line"));
    ASSERT_TRUE(SaveFormState(&saved, kMainWindowSection, Path()));
    EXPECT_NE(FileText().find("设置_IP列表=198.18.0.1\\r\\n\\r\\n域名\\\\n不是换行\\\\\\r\\n  末行 \r\n"), std::string::npos)
        << FileText();
    EXPECT_EQ(FileText().find("log line"), std::string::npos);

    QWidget restored;
    // The pointers are passed by reference and now refer to the boxes of the restored window. The
    // expected text is held separately in text.
    build(restored, input, log);
    ASSERT_TRUE(RestoreFormState(&restored, kMainWindowSection, Path()));
    EXPECT_EQ(input->toPlainText(), text);
    EXPECT_TRUE(log->toPlainText().isEmpty());

    // An older file has no value for the box: it keeps its text.
    WriteFile("[功能窗口]\r\n账户=x\r\n");
    input->setPlainText(QStringLiteral("kept"));
    ASSERT_TRUE(RestoreFormState(&restored, kMainWindowSection, Path()));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("kept"));
}

TEST(IniDocument, LineBreakEscapesRoundTrip) {
    // The list holds CRLF as well as a lone line feed, and each must come back as it was, not
    // normalised to the other form.
    for (const char* text : {"", "a\r\nb", "\\r is no break", "end\\", "\r\n\r\n", "中文\n"})
        EXPECT_EQ(UnescapeLineBreaks(EscapeLineBreaks(text)), text) << text;
    EXPECT_EQ(EscapeLineBreaks("a\r\nb\\c"), "a\\r\\nb\\\\c");
    // Neither \t nor \x is an escape the function knows, so a path written without escaping
    // survives. A single backslash at the end has no partner and is kept too.
    EXPECT_EQ(UnescapeLineBreaks("C:\\temp\\x"), "C:\\temp\\x");  // no escape pair: unchanged
    EXPECT_EQ(UnescapeLineBreaks("trailing\\"), "trailing\\");
}

TEST_F(FormStateTest, PasswordOnlyInProtectedForm) {
    TestWindow saved;
    saved.password->setText("TopSecret42");
    ASSERT_TRUE(SaveFormState(&saved.window, kLoginWindowSection, Path()));
    const std::string text = FileText();
    // Checks both sides: the clear text is nowhere in the file, and the key is still written, with
    // a value that starts with the protection prefix.
    EXPECT_EQ(text.find("TopSecret42"), std::string::npos);
    EXPECT_NE(text.find("密码=" + std::string(qmesh::platform::kProtectedPrefix)), std::string::npos);
}

TEST_F(FormStateTest, OlderFilesAndOddValues) {
    WriteFile("[验证窗口]\r\n密码=old-clear\r\n账户=\r\n线路添加_项目=abc\r\n记住密码=yes\r\n");
    TestWindow window;
    // The box and the check mark get values other than their defaults, so that "left unchanged"
    // and "actively unchecked" can be told apart from "never touched".
    window.account->setText("form default");
    window.remember->setChecked(true);
    ASSERT_TRUE(RestoreFormState(&window.window, kLoginWindowSection, Path()));
    EXPECT_EQ(window.password->text(), "old-clear");    // a clear value of an older file is used
    EXPECT_EQ(window.account->text(), "form default");  // empty value: unchanged
    EXPECT_EQ(window.project->currentIndex(), 0);       // not a number: index 0
    EXPECT_FALSE(window.remember->isChecked());         // only "真" checks
    EXPECT_TRUE(window.socks->isChecked());             // missing key: unchanged
}

TEST_F(FormStateTest, DamagedProtectedPasswordLeavesTheBoxAlone) {
    // The prefix marks the value as protected, but the body cannot be turned back into a password.
    // Restore still returns true: one bad value does not fail the whole call, and the raw stored
    // text must not land in the box.
    WriteFile("[验证窗口]\r\n密码=" + std::string(qmesh::platform::kProtectedPrefix) +
              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
    TestWindow window;
    window.password->setText("typed");
    ASSERT_TRUE(RestoreFormState(&window.window, kLoginWindowSection, Path()));
    EXPECT_EQ(window.password->text(), "typed");
}

TEST_F(FormStateTest, OtherSectionsAndKeysAreKept) {
    WriteFile("; note\r\n[功能窗口]\r\n线路添加_数量=5\r\n\r\n[验证窗口]\r\n旧控件=x\r\n账户=old\r\n");
    TestWindow window;
    window.account->setText("new");
    ASSERT_TRUE(SaveFormState(&window.window, kLoginWindowSection, Path()));
    const std::string text = FileText();
    // rfind with position 0 matches only at the very start, so this is a prefix test. The text
    // after it is left open because the window's other controls add their own keys at the end of
    // the section. 旧控件 has no control in this window and is still kept, while 账户 is replaced in
    // place.
    EXPECT_EQ(text.rfind("; note\r\n[功能窗口]\r\n线路添加_数量=5\r\n\r\n[验证窗口]\r\n旧控件=x\r\n账户=new\r\n", 0),
              0u)
        << text;
}

TEST_F(FormStateTest, RefusedPathsWriteNothing) {
    TestWindow window;
    const std::string dir = m_home.path().toStdString();
    // The refused forms are a name without the extension, a directory without a file name, a
    // relative path, and an extension with nothing before it.
    for (const std::string& path : {dir + "/info", dir + "/", std::string("info.ini"), dir + "/.ini"})
        EXPECT_FALSE(SaveFormState(&window.window, kMainWindowSection, path)) << path;
    // Hidden entries are included because a file named ".ini" would otherwise go unnoticed on
    // systems that hide dot files.
    EXPECT_TRUE(QDir(m_home.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(RestoreFormState(&window.window, kMainWindowSection, dir + "/missing.ini"));
}

TEST(IniDocument, ReadsAndEditsWithoutLosingLines) {
    // "乚" is 0x81 0x5D in GBK: its second byte is "]".
    const std::string gbk = Utf8ToGbk("top=1\n[窗口乚]\n名称乚 = v=w\r\n\n[Other]\nKey=x\n");
    IniDocument document = IniDocument::Parse(gbk);
    // The document works on GBK bytes, so names are converted before the lookup. Blanks before the
    // equals sign are not part of the key, whereas everything after the first equals sign is the
    // value, including the leading space and the second "=".
    EXPECT_EQ(document.Value(Utf8ToGbk("窗口乚"), Utf8ToGbk("名称乚")), " v=w");
    // Section and key names match without regard to ASCII case.
    EXPECT_EQ(document.Value("other", "KEY"), "x");
    EXPECT_EQ(document.Value("Other", "missing"), std::nullopt);
    // A line before the first section header belongs to no section, so it cannot be looked up, yet
    // it is still written back.
    EXPECT_EQ(document.Value("top", "top"), std::nullopt);

    // CR and LF each become a space, hence the two spaces in the result, so a value cannot start a
    // new line. The new key goes after the section's last entry, ahead of the blank line.
    document.SetValue(Utf8ToGbk("窗口乚"), "new", "line\r\nbreak");
    // The existing line is rewritten with the caller's spelling, so "Key" becomes "key"; untouched
    // lines keep theirs.
    document.SetValue("other", "key", "y");
    document.SetValue("Third", "k", "");
    EXPECT_EQ(GbkToUtf8(document.Serialize()),
              "top=1\r\n[窗口乚]\r\n名称乚 = v=w\r\nnew=line  break\r\n\r\n[Other]\r\nkey=y\r\n\r\n[Third]\r\nk=\r\n");
}
