#pragma once
// Logged-in operators: one session (token) per account, and the login rate limit.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qmesh::central {

using ConnectionId = uint64_t;
using SteadyTime = std::chrono::steady_clock::time_point;

struct Session {
    std::string token;
    std::string account;
    ConnectionId connection = 0;  // the connection that used the token last (notices go there)
    SteadyTime lastUse;
};

class Sessions {
public:
    explicit Sessions(std::chrono::seconds idleLimit) : m_idleLimit(idleLimit) {}

    /// Opens a session with a new token and lapses the account's earlier ones. `displaced` receives the
    /// connections of lapsed sessions other than `connection` (they are told they were logged in elsewhere).
    std::string Open(const std::string& account, ConnectionId connection, SteadyTime now,
                     std::vector<ConnectionId>* displaced);

    /// The session of a token that is known and not idle too long; refreshes its use time and connection.
    std::optional<Session> Use(const std::string& token, ConnectionId connection, SteadyTime now);

    /// Lapses the sessions of one account, or of every account when `account` is empty.
    void Lapse(const std::string& account);

    /// The connections of an account's live sessions (every session's when `account` is empty).
    std::vector<ConnectionId> ConnectionsOf(const std::string& account) const;

private:
    std::chrono::seconds m_idleLimit;
    mutable std::mutex m_mutex;
    std::map<std::string, Session> m_byToken;
};

/// Wrong logins, counted per account name and source address. After `limit` failures within `window` that pair
/// must wait before its next try: 1 s at first, doubling with every further failure, at most `window`. A right
/// password clears the count. Tries from other addresses are not affected, so nobody can lock the owner out.
/// Each address also has a budget of `addressLimit` wrong logins within the window, whatever the names: past it
/// the address's tries wait until the window has passed since its last wrong login, except for names that have
/// logged in rightly from that address before. 0 disables a limit. Addresses without a wrong login within the
/// window are clean (their password checks go first).
class LoginLimiter {
public:
    LoginLimiter(int limit, std::chrono::seconds window, int addressLimit = 0)
        : m_limit(limit), m_addressLimit(addressLimit), m_window(window) {}
    /// False while the pair or the address has to wait.
    bool Allow(const std::string& account, const std::string& address, SteadyTime now);
    void Failed(const std::string& account, const std::string& address, SteadyTime now);
    void Succeeded(const std::string& account, const std::string& address);
    /// Whether no wrong login came from the address within the window.
    bool Clean(const std::string& address, SteadyTime now);

private:
    struct Entry {
        int failures = 0;
        SteadyTime lastFailure;
        SteadyTime waitUntil;
    };
    static constexpr size_t kMaxEntries = 100000;  // tries under made-up names cannot grow the table without bound
    static void Forget(std::map<std::string, Entry>& entries, SteadyTime now, std::chrono::seconds window);

    int m_limit;
    int m_addressLimit;
    std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;    // by address "\n" account
    std::map<std::string, Entry> m_addresses;  // by address
    std::set<std::string> m_known;             // address "\n" account of right logins
};

}  // namespace qmesh::central
