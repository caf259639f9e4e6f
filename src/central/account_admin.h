#pragma once
// The "account" subcommand of qmesh-central: creating, changing, listing, disabling and deleting operator
// accounts directly in the database file, beside a running server.
#include <optional>
#include <string>
#include <vector>

#include "central/store.h"

namespace qmesh::central {

/// How long a new account is valid when no --days is given.
inline constexpr int kDefaultAccountDays = 365;

struct AccountRequest {
    /// Where a password comes from: the terminal for a new account (else kept), the terminal, or one line of
    /// standard input.
    enum class Password { NewAccountOnly, Ask, StandardInput };
    std::string name;
    int role = 0;  // 0: keep (a new account needs one)
    Password password = Password::NewAccountOnly;
    std::optional<double> balance;
    std::optional<double> addBalance;
    std::optional<int> days;
    std::string permissions;
    bool ban = false, unban = false, blacklist = false, unblacklist = false;
    bool disable = false;  // expires now: no login, running logins lapse at their next request
};

/// Creates or changes the account in the database file `dbPath` and prints its state on stdout; the exit status.
int RunAccountChange(const std::string& dbPath, const AccountRequest& request);
/// Prints every account as a JSON array on stdout; the exit status.
int RunAccountList(const std::string& dbPath);
/// Deletes the account; the exit status.
int RunAccountDelete(const std::string& dbPath, const std::string& name);

/// The accounts as the JSON array of RunAccountList: name, role, permissions (a list; ["all"] for every
/// command), balance (yuan, to the cent), expiresAt and lastLoginAt (ISO 8601, the server's local time; null for
/// none), expired, banned, blacklisted, lastMachine. Never a salt or hash.
std::string AccountsJson(const std::vector<Account>& accounts, double now);

}  // namespace qmesh::central
