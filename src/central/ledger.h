#pragma once
// Balance changes: every change of an operator's balance goes through here and leaves one statement entry.
#include <string>

#include "central/store.h"
#include "support/real_tolerance.h"

namespace qmesh::central {

/// Reals are compared with this tolerance (a balance "covers" a cost when it is short by no more than this).
inline constexpr double kAmountTolerance = support::kRealTolerance;

/// True when `balance` covers `cost`.
inline bool Covers(double balance, double cost) { return balance + kAmountTolerance >= cost; }

/// An amount rounded to 1e-8 yuan, so that sums of prices read 29.7 and not 29.699999999999996; the smallest
/// amount that counts (above 0.0000001) survives it.
double RoundAmount(double amount);

/// Adds `change` (negative to charge) to the account's balance and records the statement entry, inside the
/// caller's transaction. False when the account is missing or a statement fails.
[[nodiscard]] bool ChangeBalance(Store& store, const std::string& account, double change,
                                 const std::string& description, double now);

/// The account's statement text (newest first): one JSON object per line, lines joined by "\r\n".
std::string StatementText(Store& store, const std::string& account);

}  // namespace qmesh::central
