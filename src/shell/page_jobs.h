#pragma once
// The one way a page runs work off the GUI thread. A job runs on a thread of its own; it reports progress and
// hands results back through its JobContext (both land on the GUI thread while the page exists), checks
// StopRequested() between its steps, and is joined when the page goes. A page binds the button that starts a
// long run to a lane: while the lane's job runs that button reads "停止" and stops it (or is disabled, for a
// job that cannot stop), and the rest of the window keeps taking input.
//
// A single request goes the same way: Call(work, then) runs `work` on a thread of its own and `then` with its
// result on the GUI thread, dropped when the page is gone. Nothing on the GUI thread waits for an answer.
//
// A job never blocks on the GUI thread (no modal dialog, no blocking queued call): the page's destructor joins
// it on the GUI thread. Questions are asked before a job starts; messages are shown from Post().
//
// A job that throws ends its run there: the reason goes to the activity log, the job's failure handler (else the
// runner's) shows a failure text, the lane's button comes back, and the process lives.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

class QAbstractButton;

namespace qmesh::shell {

/// The caption of a starting button while its job runs.
inline constexpr const char* kStopCaption = "停止";
/// What the page says when one of its jobs failed inside (the reason is in the activity log).
inline constexpr const char* kJobFailedText = "操作未完成：程序内部出错，原因已写入日志";
/// The activity log's line for such a failure: this prefix and the reason.
inline constexpr const char* kJobFailedLogPrefix = "操作出错：";

class PageJobs;

/// What a running job sees of its run. Thread-safe.
class JobContext {
public:
    /// True once the page or the operator asked the job to stop; the job then ends at its next step.
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    /// Reports progress; the job's progress handler shows it on the GUI thread. When reports come faster than
    /// the GUI shows them, only the latest is shown.
    void Progress(std::string text);
    /// Runs `update` on the GUI thread while the page exists (dropped when it is gone).
    void Post(std::function<void()> update);

private:
    friend class PageJobs;
    JobContext(QObject* receiver, std::function<void(const std::string&)> onProgress)
        : m_receiver(receiver), m_onProgress(std::move(onProgress)) {}

    QObject* m_receiver;
    std::function<void(const std::string&)> m_onProgress;
    std::atomic<bool> m_stop{false};
    std::mutex m_progressMutex;
    std::optional<std::string> m_pendingProgress;  // the newest report not shown yet, under m_progressMutex
};

struct JobOptions {
    /// At most one job of a lane runs at a time; kNoLane: no limit.
    int lane = -1;
    /// A stoppable job turns its lane's button into "停止"; any other job disables it while it runs.
    bool stoppable = false;
    /// GUI thread: shows a progress report.
    std::function<void(const std::string&)> onProgress = {};
    /// GUI thread: after the work has returned (also after a stop or a failure), once the button is back.
    std::function<void()> onFinished = {};
    /// GUI thread: the work threw; gets the reason (already in the activity log), before onFinished. Empty: the
    /// runner's failure handler.
    std::function<void(const std::string&)> onFailure = {};
};

class PageJobs : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoLane = -1;

    explicit PageJobs(QObject* parent = nullptr);
    /// Asks every job to stop and joins it. Updates the jobs posted and the GUI has not run yet are dropped.
    ~PageJobs() override;

    /// Makes `button` the starting button of `lane`: a click runs `start` while the lane is idle and stops
    /// the lane's job while one runs.
    void BindButton(QAbstractButton* button, int lane, std::function<void()> start);
    /// Runs `work` on a thread of its own; false (and nothing runs) when the job's lane is busy.
    bool Start(std::function<void(JobContext&)> work, JobOptions options = {});

    /// One request off the GUI thread: `work()` runs on a thread of its own, then `then(result)` on the GUI thread
    /// while the runner exists (before options.onFinished); nothing when `work` threw (the failure is handled as
    /// for any job). False (and nothing runs) when the lane is busy.
    template <class Work, class Then>
    bool Call(Work work, Then then, JobOptions options = {}) {
        using Result = std::invoke_result_t<Work&>;
        auto result = std::make_shared<std::optional<Result>>();
        options.onFinished = [result, then = std::move(then), finished = std::move(options.onFinished)]() mutable {
            if (*result) then(std::move(**result));
            if (finished) finished();
        };
        return Start([result, work = std::move(work)](JobContext&) mutable { result->emplace(work()); },
                     std::move(options));
    }

    /// What shows a job's failure when the job has no handler of its own (default: a message box saying
    /// kJobFailedText). GUI thread.
    void SetFailureHandler(std::function<void(const std::string&)> handler) { m_onFailure = std::move(handler); }

    /// True while a job of `lane` runs (kNoLane: any job).
    bool Busy(int lane = kNoLane) const;
    /// Asks the jobs of `lane` (kNoLane: every job) to stop; they end at their next step.
    void Stop(int lane = kNoLane);

private:
    struct Job;
    void Finish(Job* job);
    void ReportFailure(const JobOptions& options, const std::string& reason);
    void ShowLaneRunning(int lane, bool running, bool stoppable);

    struct Binding {
        QPointer<QAbstractButton> button;
        QString caption;  // the button's own caption, shown again when the lane is idle
    };
    std::map<int, Binding> m_buttons;
    std::list<std::unique_ptr<Job>> m_jobs;
    std::function<void(const std::string&)> m_onFailure;
};

}  // namespace qmesh::shell
