/*
 * Runs each job on its own thread while all bookkeeping stays on the GUI thread, which is why the
 * job list and the button map have no lock. Start records the job, switches the lane's button and
 * launches the thread; the thread's last act is to queue Finish, which removes the job, joins it,
 * restores the button and calls the handlers. Stopping is cooperative: it only sets a flag that
 * the work has to check.
 */
#include "shell/page_jobs.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <algorithm>
#include <exception>

#include "shell/activity_log.h"
#include "shell/dialogs.h"

namespace qmesh::shell {

struct PageJobs::Job {
    Job(QObject* receiver, JobOptions jobOptions)
        : options(std::move(jobOptions)), context(receiver, options.onProgress) {}

    // Must stay declared before the context, whose initializer reads onProgress from it; members
    // are initialized in declaration order.
    JobOptions options;
    JobContext context;
    std::thread thread;
    std::optional<std::string> failure;  // why the work threw; written by the job's thread before its end
};

namespace {

std::string ReasonOf(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "未知异常";
    }
}

}  // namespace

void JobContext::Progress(std::string text) {
    {
        std::lock_guard lock(m_progressMutex);
        // A value still pending means an update is already queued. If A, B and C arrive before the
        // GUI thread gets to run, only A queues a call, and that call shows C.
        const bool posted = m_pendingProgress.has_value();
        m_pendingProgress = std::move(text);
        if (posted) return;  // the queued update will show this newer text
    }
    // Queued before the job's end, so it runs while this context still exists.
    QMetaObject::invokeMethod(
        m_receiver,
        [this] {
            std::string shown;
            {
                std::lock_guard lock(m_progressMutex);
                shown = std::move(*m_pendingProgress);
                m_pendingProgress.reset();
            }
            // Called after the lock is released, so a slow handler does not hold up a job that is
            // reporting again.
            if (m_onProgress) m_onProgress(shown);
        },
        Qt::QueuedConnection);
}

void JobContext::Post(std::function<void()> update) {
    QMetaObject::invokeMethod(m_receiver, std::move(update), Qt::QueuedConnection);
}

PageJobs::PageJobs(QObject* parent) : QObject(parent) {}

PageJobs::~PageJobs() {
    // All flags are set before the first join, so the jobs wind down side by side instead of one
    // after another.
    for (auto& job : m_jobs) job->context.m_stop = true;
    for (auto& job : m_jobs) {
        if (job->thread.joinable()) job->thread.join();
    }
}

void PageJobs::BindButton(QAbstractButton* button, int lane, std::function<void()> start) {
    // The caption is read here, so the button needs its final text before it is bound; a text set
    // later is overwritten when a job starts or ends.
    m_buttons[lane] = Binding{button, button->text()};
    connect(button, &QAbstractButton::clicked, this, [this, lane, start = std::move(start)] {
        if (Busy(lane)) {
            Stop(lane);
        } else {
            start();
        }
    });
}

bool PageJobs::Start(std::function<void(JobContext&)> work, JobOptions options) {
    const int lane = options.lane;
    // The kNoLane test comes first because Busy(kNoLane) asks about every job and would refuse a
    // job that has no limit.
    if (lane != kNoLane && Busy(lane)) return false;
    auto& job = m_jobs.emplace_back(std::make_unique<Job>(this, std::move(options)));
    Job* started = job.get();
    ShowLaneRunning(lane, true, started->options.stoppable);
    started->thread = std::thread([this, started, work = std::move(work)] {
        try {
            work(started->context);
        } catch (...) {
            // Contained: the run ends here; the GUI thread reports it when it joins the job.
            started->failure = ReasonOf(std::current_exception());
        }
        // The last thing the thread does: the GUI thread joins it there.
        QMetaObject::invokeMethod(
            this, [this, started] { Finish(started); }, Qt::QueuedConnection);
    });
    return true;
}

bool PageJobs::Busy(int lane) const {
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [lane](const auto& job) { return lane == kNoLane || job->options.lane == lane; });
}

void PageJobs::Stop(int lane) {
    for (auto& job : m_jobs) {
        if (lane != kNoLane && job->options.lane != lane) continue;
        job->context.m_stop = true;
        if (auto found = m_buttons.find(job->options.lane); found != m_buttons.end() && found->second.button) {
            // Finish enables the button again; until then a second click cannot reach the lane.
            found->second.button->setEnabled(false);  // stopping: the run ends at its next step
        }
    }
}

void PageJobs::Finish(Job* job) {
    auto found = std::find_if(m_jobs.begin(), m_jobs.end(), [job](const auto& owned) { return owned.get() == job; });
    if (found == m_jobs.end()) return;
    std::unique_ptr<Job> finished = std::move(*found);
    // Removed before the handlers run, so Busy no longer counts this job and onFinished can start
    // the next one in the same lane.
    m_jobs.erase(found);
    // The join also makes the failure text written by the thread visible here, so it has to come
    // before that text is read.
    finished->thread.join();
    ShowLaneRunning(finished->options.lane, false, finished->options.stoppable);
    if (finished->failure) ReportFailure(finished->options, *finished->failure);
    if (finished->options.onFinished) finished->options.onFinished();
}

void PageJobs::ReportFailure(const JobOptions& options, const std::string& reason) {
    WriteLog(kJobFailedLogPrefix + reason);
    if (options.onFailure) {
        options.onFailure(reason);
    } else if (m_onFailure) {
        m_onFailure(reason);
    } else {
        Dialogs::Current().ShowMessage(nullptr, kJobFailedText, "错误", DialogIcon::None);
    }
}

void PageJobs::ShowLaneRunning(int lane, bool running, bool stoppable) {
    auto found = m_buttons.find(lane);
    if (found == m_buttons.end() || !found->second.button) return;
    QAbstractButton* button = found->second.button;
    if (running && stoppable) {
        button->setText(QString::fromUtf8(kStopCaption));
        button->setEnabled(true);
    } else {
        // Reached when the lane is idle or its job cannot be stopped; both show the button's own
        // caption, and only the idle lane leaves it enabled.
        button->setText(found->second.caption);
        button->setEnabled(!running);
    }
}

}  // namespace qmesh::shell
