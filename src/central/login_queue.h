#pragma once
// Password checks run on a few threads of their own, fed from one queue per source address in turn: an address
// that sends many logins waits behind its own, never in front of everyone else's, and the handler threads stay
// free for the requests of the logged-in operators.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmesh::central {

class LoginQueue {
public:
    /// `threads` workers; an address may have `maxPerAddress` checks waiting or running at once.
    LoginQueue(size_t threads, size_t maxPerAddress);
    ~LoginQueue();  // runs what is queued, then ends the threads
    LoginQueue(const LoginQueue&) = delete;
    LoginQueue& operator=(const LoginQueue&) = delete;

    /// Queues a check behind the other checks of `address`; false (nothing queued) when that address has its
    /// most waiting already.
    [[nodiscard]] bool Post(const std::string& address, std::function<void()> task);

private:
    void Run();

    size_t m_maxPerAddress;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<std::string, std::deque<std::function<void()>>> m_queues;
    std::map<std::string, size_t> m_pending;  // queued or running, by address
    std::deque<std::string> m_turns;           // addresses with work queued, each once, in the order served
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

}  // namespace qmesh::central
