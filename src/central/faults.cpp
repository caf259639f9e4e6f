/*
 * Decides for each request whether a fault is played: a dropped answer, a closed connection, a
 * lost login or a refusal. Setters arm faults by count, by period or for one command; NextAction
 * picks at most one per request and uses it up. The methods here share one mutex, so faults can be
 * armed while other threads ask for decisions.
 */
#include "central/faults.h"

#include <utility>

namespace qmesh::central {

void Faults::DropNextAnswers(int count) {
    std::lock_guard lock(m_mutex);
    // A negative count drops answers until it is set again or Reset is called, as NextAction
    // counts down only positive values.
    m_dropNext = count;
}

void Faults::SetDropEvery(int n) {
    std::lock_guard lock(m_mutex);
    m_dropEvery = n;
    // The three periods share this count, so setting one restarts the others.
    m_requests = 0;
}

void Faults::LapseNextAnswers(int count) {
    std::lock_guard lock(m_mutex);
    m_lapseNext = count;
}

void Faults::SetLapseEvery(int n) {
    std::lock_guard lock(m_mutex);
    m_lapseEvery = n;
    m_requests = 0;
}

void Faults::CloseOnNextRequests(int count) {
    std::lock_guard lock(m_mutex);
    m_closeNext = count;
}

void Faults::SetCloseEvery(int n) {
    std::lock_guard lock(m_mutex);
    m_closeEvery = n;
    m_requests = 0;
}

void Faults::DropAnswerOf(std::string_view command, int count) {
    std::lock_guard lock(m_mutex);
    m_aimed[std::string(command)].dropAnswers = count;
}

void Faults::LoseRequestOf(std::string_view command, int count) {
    std::lock_guard lock(m_mutex);
    m_aimed[std::string(command)].loseRequests = count;
}

void Faults::DelayHandlingOf(std::string_view command, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_aimed[std::string(command)].handlingDelay = delay;
}

void Faults::RefuseOnce(std::string_view command, int32_t refusal) {
    std::lock_guard lock(m_mutex);
    Aimed& aimed = m_aimed[std::string(command)];
    aimed.refuse = true;
    aimed.refusal = refusal;
}

std::chrono::milliseconds Faults::TakeHandlingDelay(std::string_view command) {
    std::lock_guard lock(m_mutex);
    const auto found = m_aimed.find(command);
    if (found == m_aimed.end()) return {};
    // Handed out once, then cleared.
    return std::exchange(found->second.handlingDelay, std::chrono::milliseconds(0));
}

void Faults::Reset() {
    std::lock_guard lock(m_mutex);
    m_aimed.clear();
    m_dropNext = m_lapseNext = m_closeNext = 0;
    m_dropEvery = m_lapseEvery = m_closeEvery = 0;
    m_requests = 0;
    m_delayMs = 0;
    m_lineServersDown = false;
}

Faults::Decision Faults::NextAction(bool carriesToken, std::string_view command) {
    std::lock_guard lock(m_mutex);
    const long n = ++m_requests;
    // Aimed faults come first, one per request: a loss, a refusal and a drop armed together take
    // three requests, in that order.
    if (const auto found = m_aimed.find(command); !command.empty() && found != m_aimed.end()) {
        Aimed& aimed = found->second;
        if (aimed.loseRequests > 0) {
            --aimed.loseRequests;
            return {Action::Close};
        }
        if (aimed.refuse) {
            aimed.refuse = false;
            return {Action::Refuse, aimed.refusal};
        }
        if (aimed.dropAnswers > 0) {
            --aimed.dropAnswers;
            return {Action::Drop};
        }
    }
    // With periods of 2 for closing and 3 for dropping, request 6 matches both and is closed, as
    // closing is tested first.
    auto every = [n](int period) { return period > 0 && n % period == 0; };
    if (m_closeNext > 0 || every(m_closeEvery)) {
        if (m_closeNext > 0) --m_closeNext;
        return {Action::Close};
    }
    if (m_dropNext != 0 || every(m_dropEvery)) {
        if (m_dropNext > 0) --m_dropNext;
        return {Action::Drop};
    }
    // A request without a token leaves the count alone, so the lapse waits for one that has it.
    if (carriesToken && (m_lapseNext > 0 || every(m_lapseEvery))) {
        if (m_lapseNext > 0) --m_lapseNext;
        return {Action::LoginLost};
    }
    return {Action::Answer};
}

}  // namespace qmesh::central
