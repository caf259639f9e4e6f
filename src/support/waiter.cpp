/*
 * Blocks a thread on a condition variable until Wake or a deadline, with a flag under the mutex
 * remembering a wake.
 */
#include "support/waiter.h"

#include <condition_variable>
#include <mutex>

namespace qmesh::support {
namespace {

class BlockingWaiter : public Waiter {
public:
    void WaitUntil(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock lock(m_mutex);
        m_cv.wait_until(lock, deadline, [this] { return m_woken; });
        // Consumes the wake, so the next wait blocks again; several wakes before one wait count as
        // one.
        m_woken = false;
    }
    void Wake() override {
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
        }
        m_cv.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
};

}  // namespace

std::unique_ptr<Waiter> MakeBlockingWaiter() { return std::make_unique<BlockingWaiter>(); }

}  // namespace qmesh::support
