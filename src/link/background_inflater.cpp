/*
 * Inflates a frame on a worker thread while the caller is still supplying pieces. Append checks
 * the first eight bytes itself and queues each piece; Run takes them in order and feeds
 * m_inflater, and m_status carries a failure between the two threads. Append must run on one
 * thread at a time, since it uses m_header and m_headerBytes without the lock, and Finish comes
 * last.
 */
#include "link/background_inflater.h"

namespace qmesh::link {

BackgroundInflater::BackgroundInflater(size_t maxOutput, size_t maxQueued)
    : m_maxQueued(maxQueued), m_header(maxOutput), m_inflater(maxOutput), m_thread([this] { Run(); }) {}

BackgroundInflater::~BackgroundInflater() {
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

bool BackgroundInflater::Append(Bytes piece) {
    if (m_headerBytes < 8) {
        // Takes just what the eight bytes still lack: pieces of 5 and 10 bytes contribute 5, then
        // 3.
        const std::string_view header = std::string_view(piece).substr(0, 8 - m_headerBytes);
        m_headerBytes += header.size();
        if (!m_header.Append(header)) {
            std::lock_guard lock(m_mutex);
            m_status = m_header.Status();
            return false;
        }
    }
    {
        std::unique_lock lock(m_mutex);
        // Room is tested before the new piece is counted, so a piece larger than the limit still
        // gets in instead of waiting forever.
        m_room.wait(lock, [&] { return m_queued < m_maxQueued || m_status != InflateStatus::Done; });
        if (m_status != InflateStatus::Done) return false;
        m_queued += piece.size();
        m_queue.push_back(std::move(piece));
    }
    m_wake.notify_one();
    return true;
}

Bytes BackgroundInflater::Finish() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();  // the thread inflates what is queued, then ends
    std::lock_guard lock(m_mutex);
    if (m_status != InflateStatus::Done) return {};  // the header failed: the thread never saw the frame
    Bytes content = m_inflater.Finish();
    m_status = m_inflater.Status();
    return content;
}

InflateStatus BackgroundInflater::Status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

void BackgroundInflater::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
        // Testing the queue rather than m_stopping lets Finish drain it, while the destructor
        // empties it first to end early.
        if (m_queue.empty()) return;
        Bytes piece = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued -= piece.size();
        m_room.notify_one();
        if (m_status != InflateStatus::Done) continue;  // pieces after a failure are dropped
        lock.unlock();
        const bool good = m_inflater.Append(piece);
        m_inflated = m_inflater.Inflated();
        Bytes().swap(piece);
        lock.lock();
        if (!good) {
            m_status = m_inflater.Status();
            m_room.notify_one();
        }
    }
}

}  // namespace qmesh::link
