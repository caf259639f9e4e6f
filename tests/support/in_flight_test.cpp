/*
 * Runs RunInFlight with tasks that count themselves and checks what the caller sees: results in
 * row order, delivery and progress on the calling thread, and no more calls at once than allowed.
 * Further tests end a run early, by the stop callback or by a throw, and check that the calls
 * already started are finished before control returns. Another gives several rows the same key and
 * expects them to run one by one. Atomics hold what the tasks share, while the delivery and
 * progress callbacks write plain locals.
 */
#include "support/in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qmesh::support;
using namespace std::chrono_literals;

namespace {

// Counts the calls running at once and the most seen.
struct Concurrency {
    // Enter and Leave must come in pairs around a call, or `now` drifts and `most` with it.
    std::atomic<int> now{0}, most{0};
    void Enter() {
        const int n = ++now;
        // A failed exchange loads the current maximum into `seen`, so the loop ends once another
        // thread has stored as much. If threads enter as 3 and 4 and the 4 is stored first, the
        // one with 3 reads 4 and stops.
        for (int seen = most; n > seen && !most.compare_exchange_weak(seen, n);) {
        }
    }
    void Leave() { --now; }
};

}  // namespace

TEST(RunInFlight, DeliversEveryResultInOrderOnTheCallingThreadWithAtMostInFlightRunning) {
    for (int inFlight : {1, 4, 16}) {
        Concurrency concurrency;
        // Needs no lock as long as delivery happens on the calling thread, which `onCaller` checks
        // below.
        std::vector<size_t> delivered;
        std::vector<std::pair<size_t, size_t>> reports;  // (delivered, running) as the caller was told
        const std::thread::id caller = std::this_thread::get_id();
        bool onCaller = true;
        // The first rows stay on their way until the caller has shown them all running, so the overlap is there
        // whatever the scheduling (no sleep has to be long enough).
        std::atomic<size_t> mostShown{0};
        const size_t n = RunInFlight<size_t>(
            40, inFlight,
            [&](size_t i) {
                concurrency.Enter();
                // Each of the first rows holds its place until progress has reported all of them
                // running. With one in flight this is skipped, as the reports then say 0 running
                // and the wait would last its full 30 seconds.
                if (inFlight > 1 && i < static_cast<size_t>(inFlight)) {
                    for (auto give = std::chrono::steady_clock::now() + 30s;
                         mostShown < static_cast<size_t>(inFlight) && std::chrono::steady_clock::now() < give;)
                        std::this_thread::sleep_for(1ms);
                }
                // Rows 0 to 4 sleep 0, 2, 4, 1 and 3 ms, so row 3 can finish before row 2 and
                // ordered delivery has something to put right.
                std::this_thread::sleep_for(std::chrono::milliseconds((i * 7) % 5));  // finishing out of order
                concurrency.Leave();
                return i * 10;
            },
            [&](size_t i, size_t& result) {
                // Once false it stays false, so a single call on another thread fails the check at
                // the end.
                onCaller = onCaller && std::this_thread::get_id() == caller;
                EXPECT_EQ(result, i * 10);
                delivered.push_back(i);
            },
            {.progress = [&](size_t done, size_t running) {
                onCaller = onCaller && std::this_thread::get_id() == caller;
                EXPECT_EQ(done, delivered.size()) << "told after the delivery, not before";
                reports.emplace_back(done, running);
                // A plain compare and store will do, because only the progress callback writes
                // this and it runs on one thread. The store is what releases the waiting rows.
                if (running > mostShown) mostShown = running;
            }});
        EXPECT_EQ(n, 40u);
        ASSERT_EQ(delivered.size(), 40u) << inFlight;
        for (size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], i);
        EXPECT_TRUE(onCaller);
        EXPECT_LE(concurrency.most, inFlight) << "at most in_flight at once";
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(size_t{40}, size_t{0})) << "the last report: all done, none running";
        size_t mostRunning = 0;
        for (size_t r = 0; r < reports.size(); ++r) {
            mostRunning = std::max(mostRunning, reports[r].second);
            if (r > 0) {
                EXPECT_NE(reports[r], reports[r - 1]) << "told of changes only";
            }
        }
        EXPECT_LE(mostRunning, static_cast<size_t>(inFlight));
        if (inFlight > 1) {
            EXPECT_EQ(concurrency.most, inFlight) << "the calls overlapped";
            EXPECT_EQ(mostRunning, static_cast<size_t>(inFlight)) << "the rows on their way were shown";
        } else {
            EXPECT_EQ(reports.size(), 40u) << "one at a time: after each row, none running";
            EXPECT_EQ(mostRunning, 0u);
        }
    }
}

TEST(RunInFlight, AStopLetsTheRunningCallsFinishAndStartsNoMore) {
    for (int inFlight : {1, 8}) {
        std::atomic<size_t> started{0};
        // Counts rows that began although the stop was already set. With one in flight that must
        // be none; with eight, at most seven, one for each thread other than the one that ran row
        // 10.
        std::atomic<size_t> startedAfterStop{0};
        std::atomic<bool> stop{false};
        size_t delivered = 0;
        const size_t n = RunInFlight<int>(
            size_t{1} << 40, inFlight,  // a run of any length holds only a few results at a time
            [&](size_t i) {
                ++started;
                // Tested before row 10 sets the flag, so that row does not count itself as started
                // after the stop.
                if (stop) ++startedAfterStop;
                if (i == 10) stop = true;  // the operator presses 停止 while row 10 is on its way
                std::this_thread::sleep_for(1ms);
                return 0;
            },
            [&](size_t i, int&) { delivered = i + 1; }, {.stop = [&] { return stop.load(); }});
        EXPECT_EQ(n, delivered);
        // Row 10 was started and has to be delivered, and with it rows 0 to 9 before it, which
        // makes 11.
        EXPECT_GE(n, 11u);
        EXPECT_EQ(started.load(), n) << "every started call was delivered";
        // Each of the run's threads asks before every row: at most one row each was already taken when it saw it.
        EXPECT_LT(startedAfterStop.load(), static_cast<size_t>(inFlight)) << "nothing started after the stop";
    }
    // A stop that holds from the outset starts no row, and the run returns 0.
    EXPECT_EQ(RunInFlight<int>(
                  5, 4, [](size_t) { return 0; }, [](size_t, int&) {}, {.stop = [] { return true; }}),
              0u);
}

TEST(RunInFlight, RowsOfOneKeyRunOneAfterTheOtherInRowOrder) {
    // Rows 0, 5 and 9 are one line: the first must have taken effect before the next starts.
    const std::vector<std::string> keys = {"a", "b", "c", "d", "e", "a", "f", "g", "", "a"};
    // Guards the order list, which tasks on different threads append to.
    std::mutex mutex;
    std::vector<size_t> orderOfA;
    std::atomic<int> aRunning{0};
    bool overlapped = false;
    const size_t n = RunInFlight<int>(
        keys.size(), 8,
        [&](size_t i) {
            if (keys[i] == "a") {
                overlapped = overlapped || ++aRunning > 1;
                {
                    std::lock_guard lock(mutex);
                    orderOfA.push_back(i);
                }
                // The first row of the key is the slowest by far, so rows 5 and 9 would overtake
                // it if the key were ignored.
                std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 20 : 1));
                --aRunning;
            }
            return 0;
        },
        [](size_t, int&) {}, {.key = [&](size_t i) { return keys[i]; }});
    EXPECT_EQ(n, keys.size());
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(orderOfA, (std::vector<size_t>{0, 5, 9}));
}

TEST(RunInFlight, AThrowEndsTheRunAndReachesTheCallerOnceEveryThreadIsJoined) {
    // The throw comes either from the task or from the delivery callback, which run in different
    // places and so end the run by different ways.
    struct Case {
        const char* name;
        int inFlight;
        bool inTask;  // else in `done`
    } cases[] = {{"task, one at a time", 1, true}, {"task, in flight", 8, true}, {"done, in flight", 8, false}};
    for (const Case& c : cases) {
        std::atomic<size_t> started{0}, running{0};
        size_t delivered = 0;
        try {
            RunInFlight<int>(
                size_t{1} << 40, c.inFlight,
                [&](size_t i) {
                    ++started;
                    ++running;
                    std::this_thread::sleep_for(1ms);
                    // Counted down before the throw, so row 10 leaves no count behind and the
                    // check for 0 below holds.
                    --running;
                    if (c.inTask && i == 10) throw std::runtime_error("row 10");
                    return 0;
                },
                [&](size_t i, int&) {
                    // Thrown before `delivered` is set, so row 10 itself is not counted and 10 is
                    // the most it can reach.
                    if (!c.inTask && i == 10) throw std::runtime_error("row 10");
                    delivered = i + 1;
                });
            // Reached only if the run returns normally, which would otherwise let the test pass
            // without any throw.
            ADD_FAILURE() << c.name << ": the throw did not reach the caller";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "row 10") << c.name;
        }
        // The callbacks hold references to locals of this loop, so a thread that outlived the run
        // would touch variables that are gone.
        EXPECT_EQ(running.load(), 0u) << c.name << ": nothing runs after the caller has it";
        EXPECT_LE(delivered, 10u) << c.name;
        // The bound comes to 51 rows, next to nothing of the 2^40 asked for, with room for rows
        // taken before the throw was noticed.
        EXPECT_LT(started.load(), 11u + 4u * 8u + 8u) << c.name << ": nothing started long after the throw";
    }
}
