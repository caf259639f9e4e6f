#pragma once
// Switches that make the server misbehave on purpose, for tests of the console's failure paths. Every switch is
// safe to flip from any thread while the server runs.
#include <atomic>
#include <chrono>
#include <mutex>

namespace qmesh::central {

class Faults {
public:
    /// What the server does with one request.
    enum class Action {
        Answer,     // handle and answer as usual
        Drop,       // handle, but send no answer
        LoginLost,  // answer "登陆失效" without handling (only requests that carry a token)
        Close,      // close the connection instead of answering
    };

    /// Every answer waits this long before it is sent.
    void SetAnswerDelay(std::chrono::milliseconds delay) { m_delayMs = delay.count(); }
    std::chrono::milliseconds AnswerDelay() const { return std::chrono::milliseconds(m_delayMs.load()); }

    /// The next `count` answers are dropped (-1: every answer until Reset).
    void DropNextAnswers(int count);
    /// Every n-th request (counting all requests from now) gets no answer; 0 turns it off.
    void SetDropEvery(int n);
    /// The next `count` requests that carry a token are answered "登陆失效".
    void LapseNextAnswers(int count = 1);
    void SetLapseEvery(int n);
    /// The next `count` requests close their connection instead of being answered.
    void CloseOnNextRequests(int count = 1);
    void SetCloseEvery(int n);
    /// While set, every line server counts as unreachable: saving a server answers -2, saving a filter -3,
    /// creating a line -6, and the sync lists every server as failed.
    void SetLineServersDown(bool down) { m_lineServersDown = down; }
    bool LineServersDown() const { return m_lineServersDown; }

    /// Turns every switch off.
    void Reset();

    /// Decides the fate of one request (counts it).
    Action NextAction(bool carriesToken);

private:
    std::mutex m_mutex;
    int m_dropNext = 0;
    int m_lapseNext = 0;
    int m_closeNext = 0;
    int m_dropEvery = 0;
    int m_lapseEvery = 0;
    int m_closeEvery = 0;
    long m_requests = 0;
    std::atomic<long> m_delayMs{0};
    std::atomic<bool> m_lineServersDown{false};
};

}  // namespace qmesh::central
