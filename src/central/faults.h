#pragma once
// Switches that make the server misbehave on purpose, for tests of the console's failure paths. Every switch is
// safe to flip from any thread while the server runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qmesh::central {

class Faults {
public:
    /// What the server does with one request.
    enum class Action {
        Answer,     // handle and answer as usual
        Drop,       // handle, but send no answer
        LoginLost,  // answer "登陆失效" without handling (only requests that carry a token)
        Close,      // close the connection instead of answering
        Refuse,     // answer the refusal code of the decision without handling
    };

    /// The fate of one request: its action, and for Refuse the code to answer.
    struct Decision {
        Action action = Action::Answer;
        int32_t refusal = 0;
        bool operator==(Action other) const { return action == other; }
    };

    // Aimed switches: they act on the next requests of one command (its catalogue name, "通讯_添加线路"), whatever
    // else is sent meanwhile, so a test hits the command it means without counting requests.
    /// The next `count` requests of `command` are handled, but their answers are not sent.
    void DropAnswerOf(std::string_view command, int count = 1);
    /// The next `count` requests of `command` close their connection before they are handled (nothing changes).
    void LoseRequestOf(std::string_view command, int count = 1);
    /// The next request of `command` waits `delay` before it is handled, on a thread of its own: the connection
    /// goes on meanwhile, so a client that timed out reads back while the change is still to be made.
    void DelayHandlingOf(std::string_view command, std::chrono::milliseconds delay);
    /// The next request of `command` is answered `refusal` (an integer answer's code; false for a yes/no answer)
    /// without being handled.
    void RefuseOnce(std::string_view command, int32_t refusal);
    /// Takes the handling delay aimed at `command` (zero when none).
    std::chrono::milliseconds TakeHandlingDelay(std::string_view command);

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

    /// Decides the fate of one request of `command` (counts it).
    Decision NextAction(bool carriesToken, std::string_view command = {});

private:
    std::mutex m_mutex;
    int m_dropNext = 0;
    int m_lapseNext = 0;
    int m_closeNext = 0;
    int m_dropEvery = 0;
    int m_lapseEvery = 0;
    int m_closeEvery = 0;
    long m_requests = 0;
    struct Aimed {
        int dropAnswers = 0;
        int loseRequests = 0;
        bool refuse = false;
        int32_t refusal = 0;
        std::chrono::milliseconds handlingDelay{0};
    };
    std::map<std::string, Aimed, std::less<>> m_aimed;
    std::atomic<long> m_delayMs{0};
    std::atomic<bool> m_lineServersDown{false};
};

}  // namespace qmesh::central
