/*
 * Carries out account administration directly on a database file: create or change, list, delete.
 * Each entry point opens its own Store, holds the store's lock while it touches accounts, and
 * turns a reported failure into a message on stderr and exit status 1. A change first settles the
 * password, then rereads the account inside one transaction, applies the requested fields in a
 * fixed order, writes the account, applies the balance difference and commits before printing the
 * result.
 */
#include "central/account_admin.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "central/accounts.h"
#include "central/ledger.h"
#include "central/password_input.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "qmesh-central: %s\n", message.c_str());
    return 1;
}

// The database of a subcommand: a file is required, since an in-memory one would vanish at exit.
bool OpenFileStore(Store& store, const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "this subcommand needs --db FILE";
        return false;
    }
    return store.Open(path, error);
}

// A date of zero or below counts as none and becomes null. Otherwise the character at index 10,
// just after the ten of YYYY-MM-DD, is replaced by T, as in 2024-05-01T08:30:00.
nlohmann::json IsoOrNull(double oleDate) {
    if (oleDate <= 0.0) return nullptr;
    std::string text = support::FormatIsoDateTime(oleDate);
    text[10] = 'T';
    return text;
}

void PrintAccount(const Account& account, double now) {
    std::printf("%s: role %d, balance %.2f, expires %s%s%s%s\n", account.name.c_str(), account.role, account.balance,
                support::FormatIsoDateTime(account.expiresAt).c_str(), account.expiresAt < now ? " (expired)" : "",
                account.banned ? ", banned" : "", account.blacklisted ? ", blacklisted" : "");
}

}  // namespace

std::string AccountsJson(const std::vector<Account>& accounts, double now) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& account : accounts) {
        nlohmann::json permissions = nlohmann::json::array();
        for (auto name : support::SplitText(account.permissions, ",")) {
            // Empty pieces are dropped, so "a,,b" gives two names and an account without
            // permissions gives [].
            if (!name.empty()) permissions.push_back(std::string(name));
        }
        // The balance is rounded to cents, so 0.1 + 0.2, held as 0.30000000000000004, comes out as
        // 0.3.
        list.push_back({{"name", account.name},
                        {"role", account.role},
                        {"permissions", permissions},
                        {"balance", std::round(account.balance * 100.0) / 100.0},
                        {"expiresAt", IsoOrNull(account.expiresAt)},
                        {"expired", account.expiresAt < now},
                        {"banned", account.banned},
                        {"blacklisted", account.blacklisted},
                        {"lastLoginAt", IsoOrNull(account.lastLoginAt)},
                        {"lastMachine", account.lastMachine}});
    }
    return list.dump(2);
}

int RunAccountChange(const std::string& dbPath, const AccountRequest& request) {
    Store store;
    std::string error;
    if (!OpenFileStore(store, dbPath, &error)) return Fail(error);
    // Asked before anything is locked: the server goes on writing while the administrator types.
    bool exists = false;
    {
        auto lock = store.Lock();
        exists = store.FindAccount(request.name).has_value();
    }
    // These two checks are repeated inside the transaction; here they end a request that cannot
    // succeed before a password is asked for.
    if (!exists && request.disable) return Fail("there is no account " + request.name);
    if (!exists && request.role == 0) return Fail("a new account needs --role 1 (administrator) or 2 (agent)");
    std::string password;
    if (request.password == AccountRequest::Password::StandardInput) {
        if (!ReadPasswordLine(&password, &error)) return Fail(error);
    } else if (!exists || request.password == AccountRequest::Password::Ask) {
        // A new account needs a password; an existing one is asked only with --set-password.
        if (!AskNewPassword(&password, &error)) return Fail(error);
    }
    // Taken before the transaction is declared, so it is released only after the transaction
    // object is gone.
    auto lock = store.Lock();
    const double now = support::OleNow();
    // One transaction from the first read: a server on the same file may change the balance meanwhile, and the
    // account is written back whole.
    Store::Transaction transaction(store);
    if (!transaction.Began()) return Fail("the database stayed locked: " + store.LastError());
    auto existing = store.FindAccount(request.name);
    // Can happen when the account was there at the first look, so no password was asked for, and
    // has been deleted since.
    if (!existing && password.empty())
        return Fail("a new account needs a password: run on a terminal, or give it with --password-stdin");
    if (!existing && request.role == 0) return Fail("a new account needs --role 1 (administrator) or 2 (agent)");
    if (!existing && request.disable) return Fail("there is no account " + request.name);
    const int days = request.days.value_or(kDefaultAccountDays);
    Account account = existing ? *existing
                               : MakeAccount(request.name, password, request.role, 0.0,
                                             support::OleDateAddDays(now, days));
    if (existing && !password.empty()) SetPassword(account, password);
    // Only a real change of role resets the permissions to the new role's defaults; naming the
    // present role keeps a custom list. An explicit list is applied afterwards and wins.
    if (request.role != 0 && request.role != account.role) {
        account.role = request.role;
        account.permissions = DefaultPermissions(request.role);
    }
    if (!request.permissions.empty()) account.permissions = request.permissions;
    // Days count from now, not from the old expiry: 30 days given to an account with 100 left
    // shorten it to 30. A new account already got its expiry from MakeAccount.
    if (existing && request.days) account.expiresAt = support::OleDateAddDays(now, *request.days);
    // A second ago: the clocks count whole seconds, and an expiry equal to the present moment is not past yet.
    if (request.disable) account.expiresAt = now - 1.0 / 86400.0;
    if (request.ban) account.banned = true;
    if (request.unban) account.banned = false;
    if (request.blacklist) account.blacklisted = true;
    if (request.unblacklist) account.blacklisted = false;
    bool ok = store.PutAccount(account);
    double change = request.addBalance.value_or(0.0);
    // A target balance becomes a difference: 100 wanted with 30 present gives 70, and a new
    // account starts from 0. It replaces any addBalance, and it is right only because the balance
    // was read inside this transaction.
    if (request.balance) change = *request.balance - account.balance;
    if (ok && change != 0.0) ok = ChangeBalance(store, account.name, change, "后台调整余额", now);
    if (!ok || !transaction.Commit()) return Fail("saving the account failed: " + store.LastError());
    if (!existing && !request.days)
        std::fprintf(stderr, "qmesh-central: %s is valid for %d days (--days changes it)\n", account.name.c_str(),
                     kDefaultAccountDays);
    // Read again because the balance change went to the store by name; the local copy still holds
    // the balance from before it.
    PrintAccount(*store.FindAccount(account.name), now);
    return 0;
}

int RunAccountList(const std::string& dbPath) {
    Store store;
    std::string error;
    if (!OpenFileStore(store, dbPath, &error)) return Fail(error);
    std::vector<Account> accounts;
    {
        auto lock = store.Lock();
        // An empty list could mean no accounts or a failed read; clearing the error first makes
        // Failed speak of this read.
        store.ClearError();
        accounts = store.ListAccounts();
        if (store.Failed()) return Fail("reading the accounts failed: " + store.LastError());
    }
    std::printf("%s\n", AccountsJson(accounts, support::OleNow()).c_str());
    return 0;
}

int RunAccountDelete(const std::string& dbPath, const std::string& name) {
    Store store;
    std::string error;
    if (!OpenFileStore(store, dbPath, &error)) return Fail(error);
    auto lock = store.Lock();
    Store::Transaction transaction(store);
    if (!transaction.Began()) return Fail("the database stayed locked: " + store.LastError());
    // False covers both a failed deletion and a missing account; Failed tells them apart.
    if (!store.DeleteAccount(name)) {
        if (store.Failed()) return Fail("deleting the account failed: " + store.LastError());
        return Fail("there is no account " + name);
    }
    if (!transaction.Commit()) return Fail("deleting the account failed: " + store.LastError());
    std::printf("%s: deleted\n", name.c_str());
    return 0;
}

}  // namespace qmesh::central
