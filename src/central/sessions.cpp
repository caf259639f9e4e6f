/*
 * Keeps sessions and wrong-login counts in memory, each class behind its own mutex, with the
 * current time passed in by the caller. Open hands out a token, and every Use of it restarts the
 * idle time. No timer runs: an idle session goes when Open sweeps the map or Use meets it.
 * LoginLimiter expects Allow before the password check and Failed or Succeeded after it, because
 * Allow itself counts nothing.
 */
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
            // A new login on the same connection is not reported as displaced, so an operator gets
            // no notice about their own repeat login.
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
    // A session idle for exactly the limit is still accepted; it is removed only beyond that.
    if (now - it->second.lastUse > m_idleLimit) {
        m_byToken.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    it->second.connection = connection;
    // Returns a copy, so the caller can read it after the lock is gone and the session has been
    // erased by another thread.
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

// Idle time is not checked here, so an expired session that has not been swept yet is still
// listed.
std::vector<ConnectionId> Sessions::ConnectionsOf(const std::string& account) const {
    std::lock_guard lock(m_mutex);
    std::vector<ConnectionId> list;
    for (const auto& [token, session] : m_byToken)
        if (account.empty() || session.account == account) list.push_back(session.connection);
    return list;
}

namespace {
// The newline keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would share
// one count.
std::string LimiterKey(const std::string& account, const std::string& address) { return address + "\n" + account; }
}  // namespace

bool LoginLimiter::Allow(const std::string& account, const std::string& address, SteadyTime now) {
    std::lock_guard lock(m_mutex);
    const std::string key = LimiterKey(account, address);
    if (m_limit > 0) {
        const auto it = m_entries.find(key);
        if (it != m_entries.end() && now < it->second.waitUntil) return false;
    }
    // A name in m_known skips only the address budget; the wait of its own pair above still
    // applies to it.
    if (m_addressLimit > 0 && !m_known.count(key)) {
        const auto it = m_addresses.find(address);
        if (it != m_addresses.end() && it->second.failures >= m_addressLimit && now - it->second.lastFailure <= m_window)
            return false;
    }
    return true;
}

void LoginLimiter::Forget(std::map<std::string, Entry>& entries, SteadyTime now, std::chrono::seconds window) {
    // Does nothing until the table is full, which keeps the usual call cheap. Then expired entries
    // go, and if that frees no place, entries are erased in key order until the caller's insert
    // fits.
    if (entries.size() < kMaxEntries) return;
    for (auto it = entries.begin(); it != entries.end();)
        it = now - it->second.lastFailure > window ? entries.erase(it) : std::next(it);
    while (entries.size() >= kMaxEntries) entries.erase(entries.begin());
}

void LoginLimiter::Failed(const std::string& account, const std::string& address, SteadyTime now) {
    std::lock_guard lock(m_mutex);
    {  // counted whatever the limits: the password checks of clean addresses go first
        Forget(m_addresses, now, m_window);
        Entry& entry = m_addresses[address];
        if (entry.failures > 0 && now - entry.lastFailure > m_window) entry.failures = 0;
        ++entry.failures;
        entry.lastFailure = now;
    }
    if (m_limit <= 0) return;
    Forget(m_entries, now, m_window);
    Entry& entry = m_entries[LimiterKey(account, address)];
    if (entry.failures > 0 && now - entry.lastFailure > m_window) entry.failures = 0;
    ++entry.failures;
    entry.lastFailure = now;
    if (entry.failures >= m_limit) {
        // With a limit of 5 and a window of 60 s, the fifth failure waits 1 s, the sixth 2 s, and
        // the eleventh would wait 64 s but is held to 60. The cap of 16 keeps the shift within an
        // int.
        const int doublings = std::min(entry.failures - m_limit, 16);
        const auto wait = std::min<std::chrono::seconds>(std::chrono::seconds(1) * (1 << doublings), m_window);
        entry.waitUntil = now + wait;
    }
}

bool LoginLimiter::Clean(const std::string& address, SteadyTime now) {
    std::lock_guard lock(m_mutex);
    const auto it = m_addresses.find(address);
    return it == m_addresses.end() || now - it->second.lastFailure > m_window;
}

// Clears the pair's count but leaves the address's own, so one right login does not renew the
// budget for guessing other names.
void LoginLimiter::Succeeded(const std::string& account, const std::string& address) {
    std::lock_guard lock(m_mutex);
    const std::string key = LimiterKey(account, address);
    m_entries.erase(key);
    if (m_addressLimit <= 0) return;
    // When full, the whole set is emptied; names regain their exemption with their next right
    // login.
    if (m_known.size() >= kMaxEntries) m_known.clear();
    m_known.insert(key);
}

}  // namespace qmesh::central
