#include "central/faults.h"

namespace qmesh::central {

void Faults::DropNextAnswers(int count) {
    std::lock_guard lock(m_mutex);
    m_dropNext = count;
}

void Faults::SetDropEvery(int n) {
    std::lock_guard lock(m_mutex);
    m_dropEvery = n;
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

void Faults::Reset() {
    std::lock_guard lock(m_mutex);
    m_dropNext = m_lapseNext = m_closeNext = 0;
    m_dropEvery = m_lapseEvery = m_closeEvery = 0;
    m_requests = 0;
    m_delayMs = 0;
    m_lineServersDown = false;
}

Faults::Action Faults::NextAction(bool carriesToken) {
    std::lock_guard lock(m_mutex);
    const long n = ++m_requests;
    auto every = [n](int period) { return period > 0 && n % period == 0; };
    if (m_closeNext > 0 || every(m_closeEvery)) {
        if (m_closeNext > 0) --m_closeNext;
        return Action::Close;
    }
    if (m_dropNext != 0 || every(m_dropEvery)) {
        if (m_dropNext > 0) --m_dropNext;
        return Action::Drop;
    }
    if (carriesToken && (m_lapseNext > 0 || every(m_lapseEvery))) {
        if (m_lapseNext > 0) --m_lapseNext;
        return Action::LoginLost;
    }
    return Action::Answer;
}

}  // namespace qmesh::central
