/*
 * Runs posted tasks on worker threads that share one queue and take from its front. Post adds a
 * task under m_mutex and wakes one worker. The destructor sets m_ending, wakes them all and joins
 * them.
 */
#include "central/bulk_lane.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace qmesh::central {

BulkLane::BulkLane(size_t threads, int niceness) {
    // Asking for 0 threads still gives one; with none, no task would ever run.
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) m_threads.emplace_back([this, niceness] { Run(niceness); });
}

BulkLane::~BulkLane() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_ready.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void BulkLane::Post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_ready.notify_one();
}

void BulkLane::Run(int niceness) {
#ifdef __linux__
    // On Linux the priority of one thread can be lowered alone (its id is a process id to setpriority).
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + niceness);
#endif
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_ending || !m_tasks.empty(); });
            // Ending alone does not stop a worker: it leaves only when the queue is empty too.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs outside the lock, so Post and the other workers are not held up meanwhile.
        task();
    }
}

}  // namespace qmesh::central
