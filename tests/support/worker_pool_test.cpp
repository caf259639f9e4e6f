/*
 * Drives WorkerPool through its life: creating, submitting, growing and shrinking, stopping in
 * each mode, and being destroyed with work left. Most tests hold the workers at a Gate, so that
 * busy and queued counts stand still while they are checked, then open it and poll until the pool
 * has settled. Tasks owns the closures whose addresses the pool is given, so it has to outlive
 * their execution.
 */
#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace qmesh::support;
using namespace std::chrono_literals;

namespace {

// Polls until `done` holds; the long limit only keeps a broken pool from hanging the test.
template <typename Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns true without
    // sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Holds tasks back until the test opens it. It never closes again, so tasks that arrive later pass
// straight through.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        // The predicate covers both a wake-up without cause and a gate opened before the wait
        // began.
        m_cv.wait(lock, [this] { return m_open; });
    }
    void Open() {
        {
            // The flag changes under the mutex, so a waiter cannot miss the notice between testing
            // it and falling asleep. The lock is released before notifying, so the woken threads
            // need not wait for it.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Tasks as closures; the deque keeps each one at its address until the test ends.
class Tasks {
public:
    SubmitResult Submit(WorkerPool& pool, std::function<void()> fn) {
        // Appending to a deque leaves the existing elements where they are, whereas a vector could
        // move closures the pool still points to. The closure is stored even if the pool then
        // refuses it.
        m_tasks.push_back(std::move(fn));
        return pool.Submit(&Run, &m_tasks.back());
    }

private:
    // Turns the untyped argument back into the closure. Being static, it can be passed as a plain
    // function pointer.
    static void Run(void* fn) { (*static_cast<std::function<void()>*>(fn))(); }
    std::deque<std::function<void()>> m_tasks;
};

// Sets only the thread counts and the idle time-out; everything else keeps its default, including
// the queue limit.
PoolSettings Threads(int min, int max, int idleMs = 10'000) {
    PoolSettings s;
    s.minThreads = min;
    s.maxThreads = max;
    s.idleTimeoutMs = idleMs;
    return s;
}

}  // namespace

TEST(WorkerPool, CreatingARunningPoolFailsAndChangesNothing) {
    WorkerPool pool;
    ASSERT_TRUE(pool.Create(Threads(2, 3)));
    EXPECT_EQ(pool.State(), PoolState::Running);
    EXPECT_EQ(pool.LiveThreads(), 2);
    // The refused settings differ in both counts, so any part of them taken over would show in the
    // checks that follow.
    EXPECT_FALSE(pool.Create(Threads(7, 9)));
    EXPECT_EQ(pool.State(), PoolState::Running);
    EXPECT_EQ(pool.Settings().minThreads, 2);
    EXPECT_EQ(pool.Settings().maxThreads, 3);
    EXPECT_EQ(pool.LiveThreads(), 2);
}

TEST(WorkerPool, BringsSettingsIntoRange) {
    struct Case {
        PoolSettings given;
        int min, max, idleMs;
        size_t maxQueued;
    };
    // Values too small are raised: 0 threads to 1, a 5 ms time-out to 100, a queue of 0 to 1. A
    // maximum below the minimum is lifted to it, so 3 and 2 become 3 and 3. The fourth number of
    // each given set is not checked.
    const Case cases[] = {
        {{0, 0, 5, 100, 0}, 1, 1, 100, 1},
        {{3, 2, 100, 10'000, 7}, 3, 3, 100, 7},
        {{2, 6, 500, 12'345, 9}, 2, 6, 500, 9},
        {{1, 1, 100, 0, 1}, 1, 1, 100, 1},
    };
    for (const Case& c : cases) {
        WorkerPool pool;
        ASSERT_TRUE(pool.Create(c.given));
        const PoolSettings s = pool.Settings();
        EXPECT_EQ(s.minThreads, c.min);
        EXPECT_EQ(s.maxThreads, c.max);
        EXPECT_EQ(s.idleTimeoutMs, c.idleMs);
        EXPECT_EQ(s.maxQueued, c.maxQueued);
    }
    EXPECT_EQ(PoolSettings{}.minThreads, 5);
    EXPECT_EQ(PoolSettings{}.idleTimeoutMs, 10'000);
}

TEST(WorkerPool, RefusesWhatItCannotRun) {
    WorkerPool pool;
    Tasks tasks;
    EXPECT_EQ(tasks.Submit(pool, [] {}), SubmitResult::NotRunning);
    PoolSettings settings = Threads(1, 1);
    settings.maxQueued = 2;
    ASSERT_TRUE(pool.Create(settings));
    EXPECT_EQ(pool.Submit(nullptr, nullptr), SubmitResult::NoTask);

    Gate gate;
    std::atomic<int> ran{0};
    ASSERT_EQ(tasks.Submit(pool, [&] { gate.Wait(); }), SubmitResult::Accepted);
    // The only worker must have taken the first task before the queue is filled. Were that task
    // still queued, it would use one of the two places and the refusal would come a task too
    // early.
    ASSERT_TRUE(Eventually([&] { return pool.BusyThreads() == 1; }));
    EXPECT_EQ(tasks.Submit(pool, [&] { ++ran; }), SubmitResult::Accepted);
    EXPECT_EQ(tasks.Submit(pool, [&] { ++ran; }), SubmitResult::Accepted);
    EXPECT_EQ(tasks.Submit(pool, [&] { ++ran; }), SubmitResult::QueueFull);
    EXPECT_EQ(pool.QueuedTasks(), 2);
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return pool.IsIdle(); }));
    // Only the two accepted tasks ran; the refused one was not kept for later.
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(tasks.Submit(pool, [&] { ++ran; }), SubmitResult::Accepted);  // room again
    // The task and what it touches end with the test: let it finish first.
    ASSERT_TRUE(Eventually([&] { return pool.IsIdle(); }));
    EXPECT_EQ(ran, 3);
}

TEST(WorkerPool, IsIdleOnlyAfterTheLastTaskReturned) {
    WorkerPool pool;
    ASSERT_TRUE(pool.Create(Threads(2, 2)));
    EXPECT_TRUE(pool.IsIdle());
    Gate gate;
    Tasks tasks;
    std::atomic<int> returned{0};
    constexpr int kTasks = 20;
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_EQ(tasks.Submit(pool,
                               [&] {
                                   gate.Wait();
                                   // Leaves a moment between passing the gate and being counted. A
                                   // pool that called itself idle while a task was still running
                                   // would be caught with a count below 20.
                                   std::this_thread::sleep_for(1ms);
                                   ++returned;
                               }),
                  SubmitResult::Accepted);
        // No task can finish while the gate is shut, so the pool must be non-idle right after each
        // submission.
        EXPECT_FALSE(pool.IsIdle());
    }
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return pool.IsIdle(); }));
    EXPECT_EQ(returned, kTasks);
}

TEST(WorkerPool, GrowsOnlyWhileBusyPlusQueuedExceedsLiveAndNeverBeyondTheMaximum) {
    WorkerPool pool;
    ASSERT_TRUE(pool.Create(Threads(2, 4, 100)));
    Gate gate;
    Tasks tasks;
    auto blocked = [&] { gate.Wait(); };

    for (int i = 0; i < 2; ++i) ASSERT_EQ(tasks.Submit(pool, blocked), SubmitResult::Accepted);
    ASSERT_TRUE(Eventually([&] { return pool.BusyThreads() == 2; }));
    // Gives a thread that should not have been added time to appear before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.LiveThreads(), 2);  // busy 2 + queued 0 does not exceed live 2

    // Now busy 2 plus queued 1 makes 3, more than the 2 live threads, so one is added.
    ASSERT_EQ(tasks.Submit(pool, blocked), SubmitResult::Accepted);
    ASSERT_TRUE(Eventually([&] { return pool.BusyThreads() == 3; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.LiveThreads(), 3);

    // Eight tasks are now held in all: four occupy the maximum of four threads and the other four
    // stay queued.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(tasks.Submit(pool, blocked), SubmitResult::Accepted);
    ASSERT_TRUE(Eventually([&] { return pool.BusyThreads() == 4; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.LiveThreads(), 4);
    EXPECT_EQ(pool.QueuedTasks(), 4);

    gate.Open();
    ASSERT_TRUE(Eventually([&] { return pool.IsIdle(); }));
    // The surplus workers leave after the idle time-out; the core workers stay.
    ASSERT_TRUE(Eventually([&] { return pool.LiveThreads() == 2; }));
    // More than twice the 100 ms time-out, so the core workers would be gone by now if it applied
    // to them.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(pool.LiveThreads(), 2);
}

TEST(WorkerPool, StopModes) {
    // `waits` tells whether Stop returns only after the last worker has ended, and `queuedRan` how
    // many of the two queued tasks still run.
    struct Case {
        int mode;
        bool waits;
        int queuedRan;
    };
    const Case cases[] = {
        {kStopDropQueued, true, 0},
        {kStopDrainAndWait, true, 2},
        {kStopDrain, false, 2},
        {kStopDrainToo, false, 2},
        {42, true, 0},  // unknown modes count as dropping the queued tasks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        WorkerPool pool;
        ASSERT_TRUE(pool.Create(Threads(1, 1)));
        Gate gate;
        Tasks tasks;
        std::atomic<bool> firstReturned{false};
        std::atomic<int> queuedRan{0};
        ASSERT_EQ(tasks.Submit(pool,
                               [&] {
                                   gate.Wait();
                                   firstReturned = true;
                               }),
                  SubmitResult::Accepted);
        ASSERT_TRUE(Eventually([&] { return pool.BusyThreads() == 1; }));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(tasks.Submit(pool, [&] { ++queuedRan; }), SubmitResult::Accepted);

        std::atomic<bool> stopReturned{false};
        // Stop is called on a thread of its own, because the waiting modes block until the gate
        // opens and this thread is the one that opens it.
        std::thread stopper([&] {
            EXPECT_TRUE(pool.Stop(c.mode));
            stopReturned = true;
        });
        // The gate must stay shut until the stop has taken hold, or the queued tasks could run
        // before the mode decides about them.
        ASSERT_TRUE(Eventually([&] { return pool.State() == PoolState::Stopping; }));
        EXPECT_EQ(tasks.Submit(pool, [] {}), SubmitResult::NotRunning);
        if (!c.waits) {
            ASSERT_TRUE(Eventually([&] { return stopReturned.load(); }));
            EXPECT_FALSE(firstReturned);  // returned while a task still ran
        }
        gate.Open();
        stopper.join();
        if (c.waits) {
            // Checked without polling: the state must be final as soon as a waiting Stop returns.
            // The other modes get the polled check below.
            EXPECT_EQ(pool.State(), PoolState::Stopped);  // it waited for the last worker
        }
        ASSERT_TRUE(Eventually([&] { return pool.State() == PoolState::Stopped; }));
        EXPECT_TRUE(firstReturned);
        EXPECT_EQ(queuedRan, c.queuedRan);
        EXPECT_EQ(pool.LiveThreads(), 0);
        EXPECT_TRUE(pool.IsIdle());

        EXPECT_TRUE(pool.Stop(kStopDrainAndWait));  // a stopped pool stops successfully
        ASSERT_TRUE(pool.Create(Threads(1, 1)));    // and can be created again
        std::atomic<int> ranAgain{0};
        ASSERT_EQ(tasks.Submit(pool, [&] { ++ranAgain; }), SubmitResult::Accepted);
        ASSERT_TRUE(Eventually([&] { return ranAgain == 1; }));
    }
}

TEST(WorkerPool, QueuedTasksStillRunAfterThePoolIsDestroyed) {
    // Gate, closures and counter are declared outside the inner block because the tasks use them
    // after the pool is gone.
    Gate gate;
    Tasks tasks;
    std::atomic<int> ran{0};
    {
        WorkerPool pool;
        ASSERT_TRUE(pool.Create(Threads(1, 1)));
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(tasks.Submit(pool,
                                   [&] {
                                       gate.Wait();
                                       ++ran;
                                   }),
                      SubmitResult::Accepted);
    }
    // Opened only after the destructor has returned, so the destructor cannot have waited for the
    // tasks; with the gate shut it would have hung. The first task was blocked or still queued at
    // that point, and all three must run now.
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return ran == 3; }));
}

TEST(WorkerPool, TheProcessPoolIsCreatedOnceWithTenToAThousandThreads) {
    WorkerPool* pool = ProcessWorkerPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool, ProcessWorkerPool());
    EXPECT_EQ(pool->State(), PoolState::Running);
    EXPECT_EQ(pool->Settings().minThreads, 10);
    EXPECT_EQ(pool->Settings().maxThreads, 1000);
    EXPECT_EQ(pool->Settings().idleTimeoutMs, 10'000);
    // The shared pool is already running, so creating it again is refused, as for any other pool.
    EXPECT_FALSE(pool->Create());
}
