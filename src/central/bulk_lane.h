#pragma once
// Requests that take long (the line listing, the statement, the resynchronisation) run on a few threads of their
// own at a lower CPU priority: however many of them come at once, the handler threads stay free for the small
// requests of everyone else, and a busy machine gives its time to the small ones first.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qmesh::central {

class BulkLane {
public:
    /// `threads` workers, each `niceness` steps below the process's priority (Linux; elsewhere as it is).
    BulkLane(size_t threads, int niceness);
    ~BulkLane();  // runs what is queued, then ends the threads
    BulkLane(const BulkLane&) = delete;
    BulkLane& operator=(const BulkLane&) = delete;

    void Post(std::function<void()> task);

private:
    void Run(int niceness);

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

}  // namespace qmesh::central
