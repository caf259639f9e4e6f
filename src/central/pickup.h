#pragma once
// The self-service side of pickup codes: a buyer redeems a code and its bound lines start to work.
#include <string>
#include <vector>

#include "central/store.h"

namespace qmesh::central {

struct PickupOutcome {
    enum class Result { PickedUp, NotFound, AlreadyPickedUp, Expired, StoreFailed };
    Result result = Result::NotFound;
    std::vector<Line> lines;  // the lines now enabled, with their new expiry
    size_t missing = 0;       // bound lines that no longer exist (or never were created)
};

/// Picks a code up as the self-service client does: within the code's validity and only once. Every line bound
/// to the code is enabled and runs for the code's line days from now; the code records who picked it up and
/// whether lines were missing (the pickup then counts as failed). Runs in its own transaction.
PickupOutcome PickUpCode(Store& store, const std::string& code, const std::string& pickedUpBy, double now);

/// A short text for the outcome (no secret in it).
std::string DescribePickup(const PickupOutcome& outcome);

}  // namespace qmesh::central
