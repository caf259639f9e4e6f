/*
 * Checks how a log entry is worded and where it goes: to the end of a text widget and to the front
 * of a GBK file. The log is one shared instance, so the fixture lends it a box, a file path and a
 * settable clock before each test and takes them back afterwards. The tests write through WriteLog
 * and then read both targets. Entries from other threads reach the box by way of the event loop,
 * so the threaded test has to process events before it looks there.
 */
#include "shell/activity_log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "gui_support/test_application.h"
#include "support/date_time.h"
#include "support/text.h"

using namespace qmesh::shell;
using qmesh::support::CivilDateTime;
using qmesh::support::OleDateFromCivil;

namespace {

// The clock time that tests start from. Its single-digit month, day, minute and second show where
// a format pads with zeros and where it does not.
const double kAt210507 = OleDateFromCivil({2025, 3, 7, 21, 5, 7});

// Opened without text mode, so line ends and non-text bytes arrive as they are on disk. A file
// that cannot be opened reads as empty.
std::string ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

class ActivityLogTest : public ::testing::Test {
protected:
    // Runs before the first fixture is constructed, which matters because the fixture has a widget
    // as a member and widgets need an application object.
    static void SetUpTestSuite() { qmesh::gui_support::EnsureApplication(); }

    void SetUp() override {
        // Set before ActivityLogPath() is called below, so that the path lies in this test's own
        // temporary folder.
        qputenv("QMESH_HOME", m_home.path().toUtf8());
        m_box.setObjectName(QStringLiteral("日志输出编辑框"));
        m_now = kAt210507;
        ActivityLog& log = ActivityLog::Instance();
        log.SetLogBox(&m_box);
        log.SetFilePath(ActivityLogPath());
        // The clock refers to this fixture, so TearDown must remove it before the fixture is
        // destroyed.
        log.SetClock([this] { return m_now.load(); });
    }
    // The log outlives the fixture; left alone it would keep the box and the clock of a finished
    // test.
    void TearDown() override {
        ActivityLog& log = ActivityLog::Instance();
        log.SetLogBox(nullptr);
        log.SetFilePath({});
        log.SetClock({});
    }
    QString LogFile() const { return QString::fromStdString(ActivityLogPath()); }

    QTemporaryDir m_home;
    QPlainTextEdit m_box;
    // Atomic because the clock may be read on a worker thread that is logging.
    std::atomic<double> m_now{0};
};

}  // namespace

TEST(ActivityLogFormat, BoxAndFilePrefixes) {
    EXPECT_EQ(FormatLogBoxEntry(kAt210507, "软件退出"), "2025/3/7 21:05:07软件退出\r\n\r\n");
    // The same moment in two styles: the box pads to 21:05:07, the file line writes 5分7秒 without
    // zeros.
    EXPECT_EQ(FormatLogFileLine(kAt210507, "软件退出"), "2025年3月7日21时5分7秒   软件退出\r\n");
    const double morning = OleDateFromCivil({2025, 3, 7, 9, 5, 0});
    EXPECT_EQ(FormatLogBoxEntry(morning, "x"), "2025/3/7 09:05:00x\r\n\r\n");
    // With zero seconds the file line leaves the seconds out altogether, while the box still shows
    // 09:05:00.
    EXPECT_EQ(FormatLogFileLine(morning, "x"), "2025年3月7日9时5分   x\r\n");
}

TEST_F(ActivityLogTest, BoxOldestFirstFileNewestFirst) {
    ASSERT_FALSE(QFile::exists(LogFile()));
    WriteLog("删除提货码线路 1");
    EXPECT_TRUE(QFile::exists(LogFile()));  // created on the first entry
    // One second later, so the order of the two entries can be read from their times.
    m_now = OleDateFromCivil({2025, 3, 7, 21, 5, 8});
    WriteLog("软件退出");

    // The widget returns its line breaks as "\n", although the entry was formatted with "\r\n";
    // the file keeps "\r\n".
    EXPECT_EQ(m_box.toPlainText().toStdString(), "2025/3/7 21:05:07删除提货码线路 1\n\n2025/3/7 21:05:08软件退出\n\n");
    EXPECT_EQ(ReadBytes(LogFile()), qmesh::support::Utf8ToGbk("2025年3月7日21时5分8秒   软件退出\r\n"
                                                              "2025年3月7日21时5分7秒   删除提货码线路 1\r\n"));
}

TEST_F(ActivityLogTest, RichTextBoxAndExistingFileContentKept) {
    QTextEdit rich;
    ActivityLog::Instance().SetLogBox(&rich);
    // Whatever the file held stays behind the new line byte for byte, even bytes that are no valid GBK.
    const std::string old = "\xff\xfe old line\r\n";
    {
        // The inner block closes the file, and so flushes it, before the log opens it.
        QFile file(LogFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old.data(), static_cast<qint64>(old.size()));
    }
    WriteLog("entry");
    EXPECT_EQ(rich.toPlainText().toStdString(), "2025/3/7 21:05:07entry\n\n");
    // The old bytes are added outside the conversion, since they must come back without passing
    // through any text codec.
    EXPECT_EQ(ReadBytes(LogFile()), qmesh::support::Utf8ToGbk("2025年3月7日21时5分7秒   entry\r\n") + old);
}

TEST_F(ActivityLogTest, UnwritableFileIsSilentAndTheBoxStillGetsTheEntry) {
    // The folder does not exist, so the file cannot be created.
    ActivityLog::Instance().SetFilePath((m_home.path() + "/missing-dir/操作日志.log").toStdString());
    WriteLog("entry");
    EXPECT_EQ(m_box.toPlainText().toStdString(), "2025/3/7 21:05:07entry\n\n");
}

TEST_F(ActivityLogTest, EntriesFromSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kEntries = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value; the loop variable changes while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i) WriteLog("线程" + std::to_string(t) + "-条目" + std::to_string(i));
        });
    }
    WriteLog("界面线程");  // the GUI thread logs meanwhile
    // Joined before events are processed here. A WriteLog that waited for the GUI thread would
    // hang at this point.
    for (auto& thread : threads) thread.join();
    const int total = kThreads * kEntries + 1;
    QElapsedTimer guard;
    guard.start();
    // Each entry ends in one blank line, so counting "\n\n" counts entries up to 4 * 40 + 1 = 161.
    // The time limit turns a lost entry into a failed size check instead of an endless loop.
    while (m_box.toPlainText().count(QStringLiteral("\n\n")) < total && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // Box: whole entries, each with its prefix, every one exactly once.
    QStringList boxEntries = m_box.toPlainText().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(boxEntries.size(), total);
    std::vector<std::string> boxTexts;
    for (const QString& entry : boxEntries) {
        ASSERT_TRUE(entry.startsWith(QStringLiteral("2025/3/7 21:05:07"))) << entry.toStdString();
        // "2025/3/7 21:05:07" is 17 characters long: 8 for the date, a space and 8 for the time.
        boxTexts.push_back(entry.mid(17).toStdString());
    }
    // 161 entries with 161 different texts means that none was lost and none written twice.
    EXPECT_EQ(std::set<std::string>(boxTexts.begin(), boxTexts.end()).size(), static_cast<size_t>(total));

    // File: whole lines, in exactly the reverse order of the box (both follow the log lock).
    std::string file = qmesh::support::GbkToUtf8(ReadBytes(LogFile()));
    std::vector<std::string> lines = qmesh::support::SplitTextCopy(file, "\r\n");
    ASSERT_EQ(lines.size(), static_cast<size_t>(total));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "2025年3月7日21时5分7秒   " + boxTexts[boxTexts.size() - 1 - i]);
}
