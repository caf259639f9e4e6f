#pragma once
// Password checks run on a few threads of their own, fed from one queue per source address in turn: an address
// that sends many logins waits behind its own, never in front of everyone else's, and the handler threads stay
// free for the requests of the logged-in operators. Addresses without wrong logins of late go before the others.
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
    /// most waiting already. The checks of a `clean` address (one without wrong logins of late) go first.
    [[nodiscard]] bool Post(const std::string& address, bool clean, std::function<void()> task);

private:
    void Run();

    size_t m_maxPerAddress;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<std::string, std::deque<std::function<void()>>> m_queues;
    std::map<std::string, size_t> m_pending;  // queued or running, by address
    // Addresses with work queued, each once in one of them, in the order served: the clean ones first.
    std::deque<std::string> m_cleanTurns;
    std::deque<std::string> m_turns;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

}  // namespace qmesh::central
