/*
 * Worker threads take tasks from per-address queues, one task per turn. An address stands in a
 * ring exactly while its queue holds something, and workers turn to m_turns only when m_cleanTurns
 * is empty. With one worker, a1, a2, a3 from one address and then b1 from another run as a1, b1,
 * a2, a3.
 */
#include "central/login_queue.h"

#include <algorithm>

namespace qmesh::central {

LoginQueue::LoginQueue(size_t threads, size_t maxPerAddress) : m_maxPerAddress(std::max<size_t>(1, maxPerAddress)) {
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) m_threads.emplace_back([this] { Run(); });
}

LoginQueue::~LoginQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_ready.notify_all();
    // Workers leave only once both rings are empty, so joining waits for every queued task.
    for (auto& thread : m_threads) thread.join();
}

bool LoginQueue::Post(const std::string& address, bool clean, std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        size_t& pending = m_pending[address];
        if (pending >= m_maxPerAddress) return false;
        auto& queue = m_queues[address];
        // `clean` counts only when the address enters a ring; while it has work queued it keeps
        // the ring it is in.
        if (queue.empty()) (clean ? m_cleanTurns : m_turns).push_back(address);
        queue.push_back(std::move(task));
        ++pending;
    }
    m_ready.notify_one();
    return true;
}

void LoginQueue::Run() {
    for (;;) {
        std::function<void()> task;
        std::string address;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_ending || !m_cleanTurns.empty() || !m_turns.empty(); });
            if (m_cleanTurns.empty() && m_turns.empty()) return;
            // One check of the address whose turn it is; it goes to the back of its ring if it has more.
            auto& turns = m_cleanTurns.empty() ? m_turns : m_cleanTurns;
            address = std::move(turns.front());
            turns.pop_front();
            auto it = m_queues.find(address);
            task = std::move(it->second.front());
            it->second.pop_front();
            if (it->second.empty())
                m_queues.erase(it);
            else
                turns.push_back(address);
        }
        try {
            task();
        } catch (...) {
            // a check that fails costs its own login only
        }
        // Released only after the task has run, so a running check still counts towards
        // maxPerAddress.
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(address);
        if (it != m_pending.end() && --it->second == 0) m_pending.erase(it);
    }
}

}  // namespace qmesh::central
