#pragma once
// Runs of many independent requests with several outstanding at once: a distant server's round trip is paid once
// per batch instead of once per row. The rows' results still reach the caller one by one in row order, on the
// calling thread, so everything built from them (result texts, files, summaries) reads as a one-at-a-time run.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qmesh::support {

/// The most requests a run keeps outstanding, whatever the setting says.
inline constexpr int kMaxInFlight = 64;

/// Calls task(i) for i = 0, 1, ... count-1 with at most `inFlight` calls running at once, and done(i, result) on
/// the calling thread for each index in order, as soon as it and every earlier index have finished. `stop` is
/// asked before each index starts (from any of the run's threads): once it holds no further index starts, those
/// running finish and are delivered.
/// With `inFlight` 1 (or less) everything runs on the calling thread, one index after the other. Returns how many
/// indexes were delivered (a prefix: all of them unless stopped).
template <class Result>
size_t RunInFlight(size_t count, int inFlight, const std::function<Result(size_t)>& task,
                   const std::function<void(size_t, Result&)>& done, const std::function<bool()>& stop = {}) {
    const auto stopped = [&] { return stop && stop(); };
    if (inFlight <= 1 || count <= 1) {
        size_t i = 0;
        for (; i < count && !stopped(); ++i) {
            Result result = task(i);
            done(i, result);
        }
        return i;
    }
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::optional<Result>> results(count);
    size_t next = 0;      // the next index to start, under mutex
    bool noMore = false;  // a stop was seen: nothing more starts, under mutex
    size_t running = 0;   // started and not finished, under mutex
    auto work = [&] {
        for (;;) {
            size_t index;
            {
                std::lock_guard lock(mutex);
                if (!noMore && stopped()) noMore = true;
                if (noMore || next >= count) return;
                index = next++;
                ++running;
            }
            Result result = task(index);
            std::lock_guard lock(mutex);
            results[index] = std::move(result);
            --running;
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const size_t threads = std::min<size_t>(count, static_cast<size_t>(std::min(inFlight, kMaxInFlight)));
    workers.reserve(threads);
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);

    size_t delivered = 0;
    for (;;) {
        std::optional<Result> result;
        {
            std::unique_lock lock(mutex);
            finished.wait_for(lock, std::chrono::milliseconds(20), [&] {
                return (delivered < count && results[delivered].has_value()) ||
                       ((noMore || next >= count) && running == 0);
            });
            if (!noMore && stopped()) noMore = true;
            if (delivered < count && results[delivered]) {
                result = std::move(results[delivered]);
                results[delivered].reset();
            } else if ((noMore || next >= count) && running == 0) {
                break;  // every started index is delivered
            } else {
                continue;
            }
        }
        done(delivered, *result);
        ++delivered;
    }
    for (std::thread& worker : workers) worker.join();
    return delivered;
}

}  // namespace qmesh::support
