/*
 * Sets up accounts and decides whether one may log in or go on working. MakeAccount fills a new
 * record with its role's default permissions and a password hash. CheckLogin takes an attempt
 * through version, rate limit, lookup, password and then account state, and tells the limiter how
 * the password check went. BlockReason applies the same state tests, without a password, to an
 * account already logged in.
 */
#include "central/accounts.h"

#include <array>

#include "central/field_limits.h"
#include "central/secrets.h"
#include "protocol/catalogue.h"

namespace qmesh::central {
namespace {

using protocol::Command;

constexpr size_t kSaltBytes = 16;

// Server configuration and the project list are the administrators' alone.
constexpr std::array kAdministratorOnly = {
    Command::SaveServer,      Command::DeleteServer,   Command::GetDomainFilter,
    Command::SetDomainFilter, Command::SyncAllServers, Command::UploadProjects,
};

}  // namespace

std::string DefaultPermissions(int role) {
    if (role == kRoleAdministrator) return std::string(protocol::kAllPermissions);
    std::string list;
    // A command added to the catalogue goes to new agents unless it is also put in
    // kAdministratorOnly. Lists already stored in accounts do not change with it.
    for (const auto& info : protocol::kCatalogue) {
        if (info.id == Command::Login) continue;
        bool adminOnly = false;
        for (Command c : kAdministratorOnly) adminOnly = adminOnly || c == info.id;
        if (adminOnly) continue;
        if (!list.empty()) list += ",";
        list += info.name;
    }
    return list;
}



bool AlwaysPermitted(Command command) {
    switch (command) {
        case Command::GetBalance:
        case Command::GetStatement:
        case Command::GetServers:
        case Command::GetProjects:
        case Command::GetServerTime:
            return true;
        default:
            return false;
    }
}

Account MakeAccount(const std::string& name, const std::string& password, int role, double balance, double expiresAt) {
    Account account;
    account.name = name;
    account.role = role;
    account.permissions = DefaultPermissions(role);
    account.balance = balance;
    account.expiresAt = expiresAt;
    SetPassword(account, password);
    return account;
}

void SetPassword(Account& account, const std::string& password) {
    account.salt = RandomBytes(kSaltBytes);
    // The count is stored with the hash, so hashes made with an earlier count can still be checked
    // after the constant changes.
    account.iterations = kPasswordIterations;
    account.hash = HashPassword(password, account.salt, account.iterations);
}

LoginCheck CheckLogin(Store& store, LoginLimiter& limiter, const std::string& name, const std::string& password,
                      const std::string& version, const std::string& address, double now, SteadyTime steadyNow) {
    LoginCheck check;
    if (version != kAcceptedVersion) {
        check.result = kLoginWrongVersion;
        return check;
    }
    // No account has a longer name; the limiter keeps no more of one than that.
    const std::string counted = name.substr(0, kMaxNameBytes + 1);
    if (!limiter.Allow(counted, address, steadyNow)) {
        check.result = kLoginTooFrequent;
        return check;
    }
    // A name over the limit skips the lookup and goes on as an unknown one, with the same hashing
    // and counted failure.
    auto account = name.size() <= kMaxNameBytes ? store.FindAccount(name) : std::nullopt;
    if (!account && store.Failed()) {
        check.result = kLoginError;
        return check;
    }
    // The same hashing whether or not the account exists.
    static const std::string kStandInSalt = RandomBytes(kSaltBytes);
    static const std::string kStandInHash = HashPassword("", kStandInSalt, kPasswordIterations);
    // The && false comes after the call, so the hashing still runs but its result can never admit
    // an unknown name.
    const bool matches = account ? PasswordMatches(password, account->salt, account->iterations, account->hash)
                                 : PasswordMatches(password, kStandInSalt, kPasswordIterations, kStandInHash) && false;
    if (!account || !matches) {
        limiter.Failed(counted, address, steadyNow);
        check.result = account ? kLoginWrongPassword : kLoginUnknownAccount;
        return check;
    }
    // The right password counts as a success even when the account is then refused as blacklisted,
    // banned or expired.
    limiter.Succeeded(counted, address);
    // Ban, blacklist and expiry are told only to whoever knows the password.
    if (account->blacklisted) {
        check.result = kLoginBlacklisted;
    } else if (account->banned) {
        check.result = kLoginBanned;
    } else if (account->expiresAt < now) {
        check.result = kLoginExpired;
    } else {
        check.result = kLoginOk;
        check.account = std::move(*account);
    }
    return check;
}

std::string BlockReason(const std::optional<Account>& account, double now) {
    if (!account) return "account gone";
    if (account->blacklisted) return "blacklisted";
    if (account->banned) return "banned";
    // Strictly less, as in CheckLogin: an account expiring exactly now still works, so disabling
    // one has to set an expiry already past.
    if (account->expiresAt < now) return "expired";
    return {};
}

}  // namespace qmesh::central
