/*
 * Moves an operator's balance together with the statement entry that explains it, and turns the
 * stored entries back into statement text.
 */
#include "central/ledger.h"

#include <cmath>

#include "formats/statement.h"

namespace qmesh::central {
namespace {

constexpr int kStatementLimit = 5000;
constexpr std::string_view kDone = "成功";

}  // namespace

double RoundAmount(double amount) { return std::round(amount * 1e8) / 1e8; }

bool ChangeBalance(Store& store, const std::string& account, double change, const std::string& description,
                   double now) {
    auto found = store.FindAccount(account);
    if (!found) return false;
    const double before = found->balance;
    change = RoundAmount(change);
    // The sum is rounded again because two rounded doubles can add up off the grid: 0.1 + 0.2
    // gives 0.30000000000000004, stored as 0.3.
    const double after = RoundAmount(before + change);
    // The entry is written only once the balance is stored; on false the caller must not commit.
    return store.SetBalance(account, after) &&
           store.AppendStatement({account, now, before, change, after, std::string(kDone), description});
}

std::string StatementText(Store& store, const std::string& account) {
    std::vector<formats::StatementChange> changes;
    for (const auto& e : store.ListStatement(account, kStatementLimit))
        changes.push_back({e.time, e.before, e.change, e.after, e.result, e.description});
    return formats::BuildStatementText(changes);
}

}  // namespace qmesh::central
