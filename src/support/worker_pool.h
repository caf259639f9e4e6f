#pragma once
// A pool of threads that runs short tasks, each a function with one pointer-sized argument, fed through one
// task queue. It grows on demand between a minimum and a maximum number of threads and lets surplus threads go
// after an idle time. The console keeps one process-wide pool (ProcessWorkerPool) for the pooled parse of
// line listings.
#include <chrono>
#include <cstddef>
#include <memory>

#include "support/waiter.h"

namespace qmesh::support {

/// The pool's life: Stopped -> Starting -> Running -> Stopping -> Stopped. The values are the system's own.
enum class PoolState : int { Stopped = 0, Running = 1, Starting = 2, Stopping = 3 };

/// A task: a plain function and its one argument. The argument must stay valid until the task has returned.
using PoolTask = void (*)(void* argument);

/// Why Submit refused a task, or that it took it.
enum class SubmitResult {
    Accepted,
    NotRunning,  // the pool is not in the Running state
    NoTask,      // the function was null
    QueueFull,   // maxQueued tasks wait already; the caller may try again a little later
};

/// Settings of Create; out-of-range values are brought into range as each field says.
struct PoolSettings {
    int minThreads = 5;          // core workers, started by Create and never idle-timed out; at least 1
    int maxThreads = 0;          // at least minThreads (0 or less: minThreads)
    int idleTimeoutMs = 10'000;  // how long a surplus worker waits for a task before it leaves; at least 100
    size_t stackSize = 0;        // 0: the system's; else at least 8,192, rounded down to a multiple of 4,096
    size_t maxQueued = 65'536;   // tasks submitted and not yet taken; at least 1
};

/// Stop modes. DropQueued lets the running tasks finish but drops the queued ones; the others let every queued
/// task run. The *AndWait modes return when the last worker has left, the others at once. Any other value
/// counts as DropQueued.
inline constexpr int kStopDropQueued = 0;
inline constexpr int kStopDrainAndWait = 1;
inline constexpr int kStopDrain = 2;     // the mode of the destructor
inline constexpr int kStopDrainToo = 3;  // the same as kStopDrain

/// The pool. Threads are std::threads that share the pool's inner state, so destroying the pool while its
/// workers still end is safe. All members may be called from any thread.
class WorkerPool {
public:
    WorkerPool();
    /// Stops with kStopDrain: queued tasks still run, on threads that outlive this object.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// Starts the pool: the grower thread and the minimum number of core workers. Fails at once, changing
    /// nothing, unless the pool is Stopped; fails when no worker could be started.
    [[nodiscard]] bool Create(const PoolSettings& settings = {});

    /// Queues a task. Refused unless Running, for a null function, or while maxQueued tasks wait. Signals the
    /// grower when fewer threads live than the maximum and busy plus queued exceeds the live threads.
    [[nodiscard]] SubmitResult Submit(PoolTask task, void* argument);

    /// True when no task is queued and none is running. Reads two counters without a lock: trust it only once
    /// everything that will be submitted has been.
    bool IsIdle() const;

    /// Moves Running to Stopping and lets the workers go (see the kStop* modes). A stopped pool counts as
    /// stopped successfully; a starting or stopping one fails.
    bool Stop(int mode);

    PoolState State() const;
    int LiveThreads() const;
    int BusyThreads() const;
    int QueuedTasks() const;
    /// The settings in force, after their bounds (and after the grower lowered the maximum, if it had to).
    PoolSettings Settings() const;

    struct Inner;

private:
    std::shared_ptr<Inner> m_inner;
};

/// The console's pool: created on first use with 10 to 1,000 threads and the default idle time-out, then kept
/// until the program ends. nullptr when it could not be created; the next call tries again.
WorkerPool* ProcessWorkerPool();

/// How a thread waits for work it handed to the pool. The default blocks; the console's GUI thread installs one
/// that runs a local event loop, so its windows stay responsive.
using IdleWaiter = Waiter;

}  // namespace qmesh::support
