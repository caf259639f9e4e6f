#include "central/sessions.h"

#include "central/secrets.h"

namespace qmesh::central {

std::string Sessions::Open(const std::string& account, ConnectionId connection, SteadyTime now,
                           std::vector<ConnectionId>* displaced) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_byToken.begin(); it != m_byToken.end();) {
        if (it->second.account == account) {
            if (displaced && it->second.connection != connection) displaced->push_back(it->second.connection);
            it = m_byToken.erase(it);
        } else if (now - it->second.lastUse > m_idleLimit) {
            it = m_byToken.erase(it);  // sweep idle sessions of other accounts on the way
        } else {
            ++it;
        }
    }
    std::string token = NewToken();
    m_byToken[token] = Session{token, account, connection, now};
    return token;
}

std::optional<Session> Sessions::Use(const std::string& token, ConnectionId connection, SteadyTime now) {
    std::lock_guard lock(m_mutex);
    auto it = m_byToken.find(token);
    if (it == m_byToken.end()) return std::nullopt;
    if (now - it->second.lastUse > m_idleLimit) {
        m_byToken.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    it->second.connection = connection;
    return it->second;
}

void Sessions::Lapse(const std::string& account) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_byToken.begin(); it != m_byToken.end();) {
        if (account.empty() || it->second.account == account)
            it = m_byToken.erase(it);
        else
            ++it;
    }
}

std::vector<ConnectionId> Sessions::ConnectionsOf(const std::string& account) const {
    std::lock_guard lock(m_mutex);
    std::vector<ConnectionId> list;
    for (const auto& [token, session] : m_byToken)
        if (account.empty() || session.account == account) list.push_back(session.connection);
    return list;
}

bool LoginLimiter::Allow(const std::string& account, SteadyTime now) {
    if (m_limit <= 0) return true;
    std::lock_guard lock(m_mutex);
    auto& attempts = m_attempts[account];
    while (!attempts.empty() && now - attempts.front() >= m_window) attempts.pop_front();
    if (static_cast<int>(attempts.size()) >= m_limit) return false;
    attempts.push_back(now);
    return true;
}

}  // namespace qmesh::central
