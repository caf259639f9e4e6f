#pragma once
// A compression frame inflated on a thread of its own while the receiver fetches the rest of it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "link/frames.h"

namespace qmesh::link {

/// A FrameInflater fed from another thread: Append queues a piece and returns at once, so the next part of a
/// split answer is on its way while the last one inflates. The frame's header is checked as it arrives, so a frame
/// that is no frame or states too much fails on the piece that brings it; at most `maxQueued` bytes wait to be
/// inflated (Append waits for room beyond that).
class BackgroundInflater {
public:
    explicit BackgroundInflater(size_t maxOutput, size_t maxQueued = size_t{16} << 20);
    /// Stops the thread; pieces not yet inflated are dropped.
    ~BackgroundInflater();
    BackgroundInflater(const BackgroundInflater&) = delete;
    BackgroundInflater& operator=(const BackgroundInflater&) = delete;

    /// Queues the next piece; false once an earlier piece has made the frame fail (Status says why).
    bool Append(Bytes piece);
    /// Waits until every queued piece is inflated, then gives FrameInflater::Finish's result. Once only.
    Bytes Finish();
    /// Done while nothing inflated so far has failed.
    InflateStatus Status() const;
    /// The inflated bytes held so far.
    size_t Inflated() const { return m_inflated.load(); }

private:
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // a piece queued, or the end asked for
    std::condition_variable m_room;  // a piece taken off the queue, or a failure
    std::deque<Bytes> m_queue;
    size_t m_queued = 0;  // bytes in m_queue
    const size_t m_maxQueued;
    FrameInflater m_header;  // the first 8 bytes alone, checked on the caller's thread
    size_t m_headerBytes = 0;
    bool m_stopping = false;  // the thread ends once the queue is empty
    InflateStatus m_status = InflateStatus::Done;
    std::atomic<size_t> m_inflated{0};
    FrameInflater m_inflater;  // used by the thread alone until it has ended
    std::thread m_thread;
};

}  // namespace qmesh::link
