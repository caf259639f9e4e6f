#pragma once
// Runs of many independent requests with several outstanding at once: a distant server's round trip is paid once
// per batch instead of once per row. The rows' results still reach the caller one by one in row order, on the
// calling thread, so everything built from them (result texts, files, summaries) reads as a one-at-a-time run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qmesh::support {

/// The most requests a run keeps outstanding, whatever the setting says.
inline constexpr int kMaxInFlight = 64;

/// The requests a run whose rows compete for one balance may keep outstanding: `maxInFlight` when the operator is
/// not charged, or when the balance (known before the run) covers the run's whole cost; else 1, so the rows that
/// find the balance short are the last ones, as in a one-at-a-time run.
inline int InFlightForBalance(int maxInFlight, bool charged, std::optional<double> balance, double cost) {
    if (!charged) return maxInFlight;
    return balance && *balance + 1e-7 >= cost ? maxInFlight : 1;
}

/// What a run may be asked besides its rows; every member may be empty.
struct InFlightHooks {
    /// Asked before each row starts (from any of the run's threads): once it holds no further row starts, those
    /// running finish and are delivered.
    std::function<bool()> stop = {};
    /// Rows that depend on each other (the same non-empty text, e.g. one line's server and user) never run at
    /// once: a row starts only after every earlier row of its key has finished, so they take effect in row order
    /// as in a one-at-a-time run.
    std::function<std::string(size_t)> key = {};
    /// On the calling thread whenever the rows delivered or the rows on their way change: (delivered, running).
    /// A one-at-a-time run reports after each row, with none running.
    std::function<void(size_t, size_t)> progress = {};
};

/// Calls task(i) for i = 0, 1, ... count-1 with at most `inFlight` calls running at once, and done(i, result) on
/// the calling thread for each index in order, as soon as it and every earlier index have finished.
/// With `inFlight` 1 (or less) everything runs on the calling thread, one index after the other. Returns how many
/// indexes were delivered (a prefix: all of them unless stopped).
/// A task, `done` or a hook that throws ends the run as a stop would: nothing more starts, the rows running
/// finish, the threads are joined, and the first exception is thrown again on the calling thread.
template <class Result>
size_t RunInFlight(size_t count, int inFlight, const std::function<Result(size_t)>& task,
                   const std::function<void(size_t, Result&)>& done, const InFlightHooks& hooks = {}) {
    const auto stopped = [&] { return hooks.stop && hooks.stop(); };
    const auto report = [&](size_t delivered, size_t running) {
        if (hooks.progress) hooks.progress(delivered, running);
    };
    if (inFlight <= 1 || count <= 1) {
        size_t i = 0;
        for (; i < count && !stopped(); ++i) {
            Result result = task(i);
            done(i, result);
            report(i + 1, 0);
        }
        return i;
    }
    const size_t threads = std::min<size_t>(count, static_cast<size_t>(std::min(inFlight, kMaxInFlight)));
    // Results wait for their turn in a window of rows: a row starts only when it is within `window` of the next
    // one to deliver, so a run of any length holds a few results at a time.
    const size_t window = 4 * threads;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::optional<Result>> waiting;  // results of rows delivered.. delivered+size-1, under mutex
    size_t delivered = 0;                       // rows handed to `done`, under mutex
    size_t next = 0;                            // the next row to start, under mutex
    bool noMore = false;                        // a stop was seen: nothing more starts, under mutex
    size_t running = 0;                         // started and not finished, under mutex
    std::multiset<std::string> runningKeys;     // the keys of the rows running, under mutex
    std::exception_ptr failure;                 // the first exception of a worker, under mutex
    const auto keyOf = [&](size_t index) { return hooks.key ? hooks.key(index) : std::string(); };
    const auto fail = [&](std::exception_ptr thrown) {  // under mutex
        if (!failure) failure = std::move(thrown);
        noMore = true;
        changed.notify_all();
    };
    auto rows = [&] {
        for (;;) {
            size_t index;
            std::string rowKey;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    if (noMore || next >= count) return true;
                    if (next >= delivered + window) return false;
                    rowKey = keyOf(next);
                    // An earlier row of the same key still runs: this one waits for it.
                    return rowKey.empty() || runningKeys.count(rowKey) == 0;
                });
                if (!noMore && stopped()) noMore = true;
                if (noMore || next >= count) return;
                index = next++;
                waiting.resize(next - delivered);
                ++running;
                if (!rowKey.empty()) runningKeys.insert(rowKey);
                if (hooks.progress) changed.notify_all();  // the caller reports one more on its way
            }
            std::optional<Result> result;
            std::exception_ptr thrown;
            try {
                result.emplace(task(index));
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (result) waiting[index - delivered] = std::move(result);
            --running;
            if (!rowKey.empty()) runningKeys.erase(runningKeys.find(rowKey));
            changed.notify_all();
            if (thrown) fail(std::move(thrown));
        }
    };
    auto work = [&] {
        try {
            rows();
        } catch (...) {  // a hook threw (before its row started)
            std::lock_guard lock(mutex);
            fail(std::current_exception());
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    const auto joinWorkers = [&] {
        for (std::thread& worker : workers) worker.join();
    };

    size_t reportedDelivered = 0, reportedRunning = 0;  // what `progress` was last told, caller only
    try {
        for (;;) {
            std::optional<Result> result;
            size_t index = 0;
            size_t runningNow = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::milliseconds(20), [&] {
                    return (!waiting.empty() && waiting.front().has_value()) ||
                           ((noMore || next >= count) && running == 0) ||
                           (hooks.progress && running != reportedRunning);
                });
                if (!noMore && stopped()) {
                    noMore = true;
                    changed.notify_all();
                }
                runningNow = running;
                if (!waiting.empty() && waiting.front()) {
                    result = std::move(waiting.front());
                    waiting.pop_front();
                    index = delivered++;
                    changed.notify_all();  // a row more may start
                } else if ((noMore || next >= count) && running == 0) {
                    break;  // every started row is delivered
                }
            }
            if (result) done(index, *result);
            const size_t deliveredNow = result ? index + 1 : reportedDelivered;
            if (deliveredNow != reportedDelivered || runningNow != reportedRunning) {
                reportedDelivered = deliveredNow;
                reportedRunning = runningNow;
                report(deliveredNow, runningNow);
            }
        }
    } catch (...) {  // `done` or a hook threw on this thread: the workers end before it goes on
        {
            std::lock_guard lock(mutex);
            noMore = true;
            changed.notify_all();
        }
        joinWorkers();
        throw;
    }
    joinWorkers();
    if (failure) std::rethrow_exception(failure);
    return delivered;
}

/// What a progress text adds while rows are on their way: "（进行中 N）", nothing when none are.
inline std::string InFlightNote(size_t running) {
    return running == 0 ? std::string() : "（进行中 " + std::to_string(running) + "）";
}

}  // namespace qmesh::support
