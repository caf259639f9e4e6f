#pragma once
// Operator accounts: creating them with a salted password hash, the permission lists, and the login check.
#include <string>

#include "central/sessions.h"
#include "central/store.h"
#include "protocol/catalogue.h"
#include "protocol/login.h"
#include "protocol/version.h"

namespace qmesh::central {

using namespace protocol;  // login results and roles

/// The only console version the server accepts: the one built with it.
inline constexpr std::string_view kAcceptedVersion = protocol::kClientVersion;

/// The permission list of a role: "all" for administrators; for agents the names of the commands an agent may
/// use (everything but the server configuration and the project upload), joined by ",".
std::string DefaultPermissions(int role);


/// Commands every logged-in operator may send whatever the permission list says: the reads the console needs to
/// open its main window (balance, statement, server listing, project list, server clock).
bool AlwaysPermitted(protocol::Command command);

/// A new account with a fresh random salt and the hash of `password`.
Account MakeAccount(const std::string& name, const std::string& password, int role, double balance, double expiresAt);

/// Replaces the account's password (new salt, new hash).
void SetPassword(Account& account, const std::string& password);

struct LoginCheck {
    int result = kLoginError;
    Account account;  // when result is 1
};

/// Checks a login from `address`: version (-6), rate limit (-9), account (-2), password (-3), blacklist (-8),
/// ban (-7), expiry (-4). An unknown name costs the same password hashing as a known one and counts against
/// the limit alike, so neither the answer time nor the limit tells which names exist.
LoginCheck CheckLogin(Store& store, LoginLimiter& limiter, const std::string& name, const std::string& password,
                      const std::string& version, const std::string& address, double now, SteadyTime steadyNow);

/// Why a logged-in account may no longer work (gone, blacklisted, banned or expired); empty when it may.
std::string BlockReason(const std::optional<Account>& account, double now);

}  // namespace qmesh::central
