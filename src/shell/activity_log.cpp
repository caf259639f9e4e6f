#include "shell/activity_log.h"

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextEdit>
#include <QThread>
#include <mutex>
#include <vector>

#include "platform/run_directory.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::shell {
namespace {

bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Appends at the end of the box and scrolls down by one line, as the log box has always done.
void AppendToBox(QWidget* box, const QString& entry) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) {
        plain->moveCursor(QTextCursor::End);
        plain->insertPlainText(entry);
        plain->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else if (auto* rich = qobject_cast<QTextEdit*>(box)) {
        rich->moveCursor(QTextCursor::End);
        rich->insertPlainText(entry);
        rich->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
}

}  // namespace

std::string FormatLogBoxEntry(double oleDate, std::string_view text) {
    return support::FormatSlashDate(oleDate) + " " + support::FormatClockTime(oleDate) + std::string(text) + "\r\n\r\n";
}

std::string FormatLogFileLine(double oleDate, std::string_view text) {
    return support::FormatDateTimeText(oleDate) + "   " + std::string(text) + "\r\n";
}

bool PrependToLogFile(const std::string& path, std::string_view utf8Line) {
    const QString name = QString::fromStdString(path);
    QByteArray old;
    QFile in(name);
    if (in.exists()) {
        // A file that exists but cannot be read is left alone rather than replaced by the new line only.
        if (!in.open(QIODevice::ReadOnly)) return false;
        old = in.readAll();
        if (in.error() != QFileDevice::NoError) return false;
        in.close();
    }
    const std::string line = support::Utf8ToGbk(utf8Line);
    // Written beside the old file and renamed over it, so a failure never leaves a half-written log.
    QSaveFile out(name);
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(line.data(), static_cast<qint64>(line.size()));
    out.write(old);
    return out.commit();
}

struct ActivityLog::Impl {
    std::mutex logLock;  // held from the first to the last step of an entry
    LogClock clock;
    std::string filePath;

    // Entries on their way to the box. Taken under boxMutex; the box itself is touched on the GUI thread only.
    std::mutex boxMutex;
    bool attached = false;
    QPointer<QWidget> box;
    std::vector<QString> pending;
    bool flushQueued = false;

    // Moves the pending entries into the box, oldest first. GUI thread only.
    void Flush() {
        std::vector<QString> entries;
        QPointer<QWidget> target;
        {
            std::lock_guard lock(boxMutex);
            entries.swap(pending);
            flushQueued = false;
            target = box;
        }
        for (const QString& entry : entries) {
            if (!target) return;
            AppendToBox(target, entry);
        }
    }
};

ActivityLog::ActivityLog() : m_impl(new Impl) {}

ActivityLog& ActivityLog::Instance() {
    // Never destroyed: worker threads may still log while the process ends.
    static ActivityLog* log = new ActivityLog;
    return *log;
}

void ActivityLog::SetLogBox(QWidget* box) {
    std::lock_guard lock(m_impl->boxMutex);
    m_impl->box = box;
    m_impl->attached = box != nullptr;
    m_impl->pending.clear();
}

void ActivityLog::SetFilePath(std::string path) {
    std::lock_guard lock(m_impl->logLock);
    m_impl->filePath = std::move(path);
}

void ActivityLog::SetClock(LogClock clock) {
    std::lock_guard lock(m_impl->logLock);
    m_impl->clock = std::move(clock);
}

void ActivityLog::Write(std::string_view text) {
    std::lock_guard lock(m_impl->logLock);
    const double now = m_impl->clock ? m_impl->clock() : support::OleNow();

    bool post = false;
    {
        std::lock_guard boxLock(m_impl->boxMutex);
        if (m_impl->attached) {
            m_impl->pending.push_back(QString::fromStdString(FormatLogBoxEntry(now, text)));
            post = !m_impl->flushQueued;
            m_impl->flushQueued = true;
        }
    }
    if (OnGuiThread()) {
        m_impl->Flush();  // also takes entries that workers queued before this one
    } else if (post) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [impl = m_impl] { impl->Flush(); }, Qt::QueuedConnection);
    }

    if (!m_impl->filePath.empty()) PrependToLogFile(m_impl->filePath, FormatLogFileLine(now, text));
}

void WriteLog(std::string_view text) { ActivityLog::Instance().Write(text); }

std::string ActivityLogPath() { return platform::RunFilePath(kActivityLogFileName); }

}  // namespace qmesh::shell
