#include "central/sessions.h"

#include "central/secrets.h"

#include <algorithm>
#include <iterator>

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

namespace {
std::string LimiterKey(const std::string& account, const std::string& address) { return address + "\n" + account; }
}  // namespace

bool LoginLimiter::Allow(const std::string& account, const std::string& address, SteadyTime now) {
    if (m_limit <= 0) return true;
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(LimiterKey(account, address));
    return it == m_entries.end() || now >= it->second.waitUntil;
}

void LoginLimiter::Failed(const std::string& account, const std::string& address, SteadyTime now) {
    if (m_limit <= 0) return;
    std::lock_guard lock(m_mutex);
    if (m_entries.size() >= kMaxEntries) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = now - it->second.lastFailure > m_window ? m_entries.erase(it) : std::next(it);
        while (m_entries.size() >= kMaxEntries) m_entries.erase(m_entries.begin());
    }
    Entry& entry = m_entries[LimiterKey(account, address)];
    if (entry.failures > 0 && now - entry.lastFailure > m_window) entry.failures = 0;
    ++entry.failures;
    entry.lastFailure = now;
    if (entry.failures >= m_limit) {
        const int doublings = std::min(entry.failures - m_limit, 16);
        const auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(1) * (1 << doublings), m_window);
        entry.waitUntil = now + wait;
    }
}

void LoginLimiter::Succeeded(const std::string& account, const std::string& address) {
    if (m_limit <= 0) return;
    std::lock_guard lock(m_mutex);
    m_entries.erase(LimiterKey(account, address));
}

}  // namespace qmesh::central
