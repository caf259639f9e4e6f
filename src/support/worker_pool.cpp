/*
 * Runs submitted tasks on detached threads that share one queue, adding surplus threads under load
 * and letting them go when idle. Submit queues a packet and may signal the grower thread, which
 * starts surplus workers one at a time; a worker takes packets until a quit packet, an idle
 * time-out or a dropping stop ends it. State moves from Stopped through Starting and Running to
 * Stopping, and the last worker to leave sets Stopped. The counters are atomics read without the
 * lock, so the order in which they change matters.
 */
#include "support/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace qmesh::support {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMinIdleTimeoutMs = 100;
constexpr size_t kMinStackSize = 8192;
constexpr size_t kStackGranule = 4096;
constexpr int kMaxStartFailures = 5;
constexpr milliseconds kCreateStep{20};
constexpr milliseconds kGrowerStopWait{2000};
constexpr milliseconds kGrowerStartWait{5000};
constexpr milliseconds kGrowerStartWaitPerThread{10};

// A Windows-style event: Set() wakes a waiter; an auto-reset event is consumed by the one wait it ends.
class Event {
public:
    explicit Event(bool manualReset) : m_manualReset(manualReset) {}

    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_cv.notify_all();
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_set = false;
    }
    // True when the event was set within the time-out.
    bool WaitFor(milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [this] { return m_set; })) return false;
        // Waiters woken together by notify_all recheck the flag, so only the first gets through an
        // auto-reset event.
        if (!m_manualReset) m_set = false;
        return true;
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
        if (!m_manualReset) m_set = false;
    }

private:
    const bool m_manualReset;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

struct Packet {
    PoolTask task = nullptr;  // null: the quit packet
    void* argument = nullptr;
};

// Raises settings to usable values, maxThreads after minThreads because it must not be lower: 8
// and 4 become 8 and 8. A stack size of 10000 is cut to 8192, and 0 stays 0.
PoolSettings Bounded(PoolSettings s) {
    s.minThreads = std::max(s.minThreads, 1);
    s.maxThreads = std::max(s.maxThreads, s.minThreads);
    s.idleTimeoutMs = std::max(s.idleTimeoutMs, kMinIdleTimeoutMs);
    // std::thread takes no stack size: the bounded value is kept as the setting, threads get the system's.
    if (s.stackSize != 0) s.stackSize = std::max(s.stackSize, kMinStackSize) / kStackGranule * kStackGranule;
    s.maxQueued = std::max<size_t>(s.maxQueued, 1);
    return s;
}

}  // namespace

// Held by shared_ptr: each detached thread keeps its own reference, so this state outlives the
// pool object while one still runs.
struct WorkerPool::Inner : std::enable_shared_from_this<Inner> {
    std::atomic<int> state{static_cast<int>(PoolState::Stopped)};
    std::atomic<bool> running{false};  // cleared by a stop that drops the queued tasks
    std::atomic<int> live{0};
    std::atomic<int> busy{0};
    std::atomic<int> queued{0};
    std::atomic<int> maxThreads{0};
    std::atomic<uint64_t> generation{0};  // of the last Create: an old grower that outlived its stop leaves

    // Create and Stop never overlap, even on different threads.
    std::mutex controlMutex;

    mutable std::mutex mutex;  // settings, the queue and the stopped signal
    std::condition_variable queueCv;
    std::condition_variable stoppedCv;
    std::deque<Packet> queue;
    PoolSettings settings;

    Event growRequest{false};
    Event threadStarted{false};
    Event growerEnded{true};

    // Counts the worker as live before its thread exists, so that a stop never misses one that is starting.
    bool StartWorker(bool surplus) {
        ++live;
        try {
            std::thread([self = shared_from_this(), surplus] { self->WorkerMain(surplus); }).detach();
            return true;
        } catch (const std::system_error&) {
            --live;
            return false;
        }
    }

    // Gives nothing only when a surplus worker has been idle for idleTimeoutMs; the others sleep
    // until a packet comes, so they need a quit packet to end.
    std::optional<Packet> Take(bool surplus) {
        std::unique_lock lock(mutex);
        if (surplus) {
            const auto timeout = milliseconds(settings.idleTimeoutMs);
            if (!queueCv.wait_for(lock, timeout, [this] { return !queue.empty(); })) return std::nullopt;
        } else {
            queueCv.wait(lock, [this] { return !queue.empty(); });
        }
        Packet packet = queue.front();
        queue.pop_front();
        return packet;
    }

    bool Post(const Packet& packet, bool bypassLimit) {
        {
            std::lock_guard lock(mutex);
            if (!bypassLimit && queue.size() >= settings.maxQueued) return false;
            queue.push_back(packet);
        }
        queueCv.notify_one();
        return true;
    }

    void WorkerMain(bool surplus) {
        if (state.load() != static_cast<int>(PoolState::Stopping)) threadStarted.Set();
        while (true) {
            const std::optional<Packet> packet = Take(surplus);
            // Quit packets leave here before the counters change, since they were never counted as
            // queued.
            if (!running.load() || !packet || !packet->task) break;
            ++busy;  // before queued drops, so that IsIdle never sees a taken task as gone
            --queued;
            packet->task(packet->argument);
            --busy;
        }
        Leave();
    }

    // The last worker to leave a stopping pool clears it and marks it stopped.
    void Leave() {
        // Held while the state changes, so that a Stop between its check and its sleep cannot miss
        // the notification.
        std::lock_guard lock(mutex);
        if (--live != 0 || state.load() != static_cast<int>(PoolState::Stopping)) return;
        queue.clear();
        busy = 0;
        queued = 0;
        running = false;
        state = static_cast<int>(PoolState::Stopped);
        stoppedCv.notify_all();
    }

    bool ShouldGrow() const {
        const int liveNow = live.load();
        // Work beyond one task per thread: with 10 live, 8 busy and 3 queued, 11 > 10 asks for
        // another.
        return liveNow < maxThreads.load() && busy.load() + queued.load() > liveNow;
    }

    void GrowerMain(uint64_t myGeneration) {
        int failures = 0;
        auto current = [&] { return generation.load() == myGeneration; };
        while (true) {
            growRequest.Wait();
            const int s = state.load();
            if (!current() || s == static_cast<int>(PoolState::Stopping) || s == static_cast<int>(PoolState::Stopped))
                break;
            while (current() && state.load() == static_cast<int>(PoolState::Running) && running.load() &&
                   ShouldGrow()) {
                if (StartWorker(true)) {
                    failures = 0;
                    // Lets the new worker start before counting again; with 10 live the wait is at
                    // most 10 * 10 + 5000 = 5100 ms.
                    threadStarted.WaitFor(kGrowerStartWaitPerThread * live.load() + kGrowerStartWait);
                } else if (++failures >= kMaxStartFailures) {
                    failures = 0;
                    // Repeated failures lower the ceiling to the threads now live, which makes
                    // ShouldGrow false at this count and ends the retries.
                    maxThreads = live.load();
                    std::lock_guard lock(mutex);
                    settings.maxThreads = maxThreads.load();
                }
            }
        }
        growerEnded.Set();
    }
};

WorkerPool::WorkerPool() : m_inner(std::make_shared<Inner>()) {}

WorkerPool::~WorkerPool() { Stop(kStopDrain); }

bool WorkerPool::Create(const PoolSettings& wanted) {
    Inner& in = *m_inner;
    std::lock_guard control(in.controlMutex);
    int expected = static_cast<int>(PoolState::Stopped);
    if (!in.state.compare_exchange_strong(expected, static_cast<int>(PoolState::Starting))) return false;

    const PoolSettings settings = Bounded(wanted);
    const uint64_t generation = ++in.generation;
    {
        std::lock_guard lock(in.mutex);
        in.settings = settings;
        in.queue.clear();  // quit packets a stop posted after the last worker had left
    }
    in.maxThreads = settings.maxThreads;
    // Signals left from an earlier run would wake the new grower or end later waits at once.
    in.growRequest.Reset();
    in.threadStarted.Reset();
    in.growerEnded.Reset();
    try {
        std::thread([self = m_inner, generation] { self->GrowerMain(generation); }).detach();
    } catch (const std::system_error&) {
        in.state = static_cast<int>(PoolState::Stopped);
        return false;
    }

    in.running = true;
    in.live = 0;
    in.busy = 0;
    in.queued = 0;
    int started = 0;
    // A failed start uses up its turn, so fewer than minThreads may run; five failures in a row
    // end the attempts.
    for (int i = 0, failures = 0; i < settings.minThreads && failures < kMaxStartFailures; ++i) {
        if (in.StartWorker(false)) {
            ++started;
            failures = 0;
        } else {
            ++failures;
        }
    }
    if (started > 0) {
        // Waits for the first worker to report in, not for all; 10 started threads allow at most
        // 1010 steps of 20 ms, about 20 s.
        for (int step = 0; step < started + 1000 && !in.threadStarted.WaitFor(kCreateStep); ++step) {
        }
        in.state = static_cast<int>(PoolState::Running);
        return true;
    }
    in.running = false;
    // No worker exists to call Leave, so the grower is told to end and Stopped is set here.
    in.state = static_cast<int>(PoolState::Stopping);
    in.growRequest.Set();
    in.growerEnded.WaitFor(kGrowerStopWait);
    in.state = static_cast<int>(PoolState::Stopped);
    return false;
}

SubmitResult WorkerPool::Submit(PoolTask task, void* argument) {
    Inner& in = *m_inner;
    if (in.state.load() != static_cast<int>(PoolState::Running)) return SubmitResult::NotRunning;
    if (!task) return SubmitResult::NoTask;
    // Counted before posting, since a worker may take the packet and lower the count at once.
    ++in.queued;
    if (!in.Post({task, argument}, false)) {
        --in.queued;
        return SubmitResult::QueueFull;
    }
    if (in.ShouldGrow()) in.growRequest.Set();
    return SubmitResult::Accepted;
}

// Reads queued before busy: a worker raises busy before lowering queued, so a task just taken
// shows in one of the two.
bool WorkerPool::IsIdle() const { return m_inner->queued.load() == 0 && m_inner->busy.load() == 0; }

// False when an earlier stop is still draining, true when the pool is already stopped. A task of
// this pool must not call it in a waiting mode, as its own worker could never leave.
bool WorkerPool::Stop(int mode) {
    Inner& in = *m_inner;
    std::lock_guard control(in.controlMutex);
    int expected = static_cast<int>(PoolState::Running);
    if (!in.state.compare_exchange_strong(expected, static_cast<int>(PoolState::Stopping)))
        return expected == static_cast<int>(PoolState::Stopped);
    if (mode < kStopDropQueued || mode > kStopDrainToo) mode = kStopDropQueued;
    if (mode == kStopDropQueued) in.running = false;

    // Wakes the grower, also out of its wait for a new thread, and gives it up to two seconds to
    // end before the quits are counted.
    in.growRequest.Set();
    in.threadStarted.Set();
    in.growerEnded.WaitFor(kGrowerStopWait);
    // One more than the live workers: a worker the grower was still starting gets its own.
    const int quits = in.live.load() + 1;
    // Queued behind the remaining tasks, so a draining stop runs those first; 10 live workers get
    // 11 quits, and Leave or the next Create clears the spare.
    for (int i = 0; i < quits; ++i) in.Post({}, true);

    if (mode == kStopDropQueued || mode == kStopDrainAndWait) {
        std::unique_lock lock(in.mutex);
        in.stoppedCv.wait(lock, [&] { return in.state.load() == static_cast<int>(PoolState::Stopped); });
    }
    return true;
}

PoolState WorkerPool::State() const { return static_cast<PoolState>(m_inner->state.load()); }
int WorkerPool::LiveThreads() const { return m_inner->live.load(); }
int WorkerPool::BusyThreads() const { return m_inner->busy.load(); }
int WorkerPool::QueuedTasks() const { return m_inner->queued.load(); }

PoolSettings WorkerPool::Settings() const {
    std::lock_guard lock(m_inner->mutex);
    return m_inner->settings;
}

// The lock lets only one of several callers start a stopped pool; null when Create fails, as while
// a stop still drains.
WorkerPool* ProcessWorkerPool() {
    static WorkerPool pool;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (pool.State() == PoolState::Running) return &pool;
    PoolSettings settings;
    settings.minThreads = 10;
    settings.maxThreads = 1000;
    return pool.Create(settings) ? &pool : nullptr;
}


}  // namespace qmesh::support
