/*
 * Redeems a pickup code inside one store transaction: check the code, enable its lines, compare
 * them with the lines the code was bound to, then mark the code as used. The refusals return
 * before anything is changed. Missing lines do not stop a pickup: the code is spent all the same,
 * and the shortfall is recorded on it.
 */
#include "central/pickup.h"

#include <set>

#include "formats/bound_lines.h"
#include "support/date_time.h"

namespace qmesh::central {

PickupOutcome PickUpCode(Store& store, const std::string& codeText, const std::string& pickedUpBy, double now) {
    PickupOutcome outcome;
    Store::Transaction transaction(store);
    if (!transaction.Began()) {
        outcome.result = PickupOutcome::Result::StoreFailed;
        return outcome;
    }
    auto code = store.FindCode(codeText);
    // The outcome starts out as NotFound, so it can be returned as it is.
    if (!code) return outcome;
    if (code->pickedUp) {
        outcome.result = PickupOutcome::Result::AlreadyPickedUp;
        return outcome;
    }
    // A code is still good at the very moment it expires.
    if (code->codeExpiresAt < now) {
        outcome.result = PickupOutcome::Result::Expired;
        return outcome;
    }
    std::set<std::pair<int64_t, std::string>> enabled;
    for (Line line : store.LinesOfCode(code->code)) {
        line.enabled = true;
        // The days run from the pickup, not from the code's creation, so a code redeemed late
        // still gives its full lineDays.
        line.expiresAt = support::OleDateAddDays(now, code->lineDays);
        if (!store.UpdateLine(line)) break;
        // Must come before the move below, which takes the user name out of `line`.
        enabled.insert({line.serverId, line.user});
        outcome.lines.push_back(std::move(line));
    }
    // A bound line that was never created, was deleted since, or cannot be read makes the pickup incomplete.
    const formats::BoundLines bound = formats::ParseBoundLines(code->boundLines);
    // Entries that could not be parsed are counted first, then those with no enabled line: of 3
    // entries, one unreadable and one whose line is gone make 2 missing.
    outcome.missing = bound.total - bound.lines.size();
    if (code->boundLines.empty()) outcome.missing = 0;
    for (const auto& boundLine : bound.lines) {
        auto node = formats::BoundLineNodeName(boundLine.server);
        auto server = node ? store.FindServer(*node) : std::nullopt;
        if (!server || !enabled.count({server->id, boundLine.user})) ++outcome.missing;
    }
    code->pickedUp = true;
    code->pickedUpAt = now;
    code->pickedUpBy = pickedUpBy;
    // A code that enabled no line counts as failed even when nothing is missing.
    code->pickupFailed = outcome.missing > 0 || outcome.lines.empty();
    code->pickupNote = code->pickupFailed ? std::to_string(outcome.missing) + " 条绑定线路不存在" : "";
    if (!store.UpdateCode(*code) || !transaction.Commit()) {
        // Drops the lines gathered so far, so that the caller does not report changes that were
        // not committed.
        outcome = {};
        outcome.result = PickupOutcome::Result::StoreFailed;
        return outcome;
    }
    outcome.result = PickupOutcome::Result::PickedUp;
    return outcome;
}

std::string DescribePickup(const PickupOutcome& outcome) {
    switch (outcome.result) {
        case PickupOutcome::Result::PickedUp:
            return "picked up: " + std::to_string(outcome.lines.size()) + " lines enabled, " +
                   std::to_string(outcome.missing) + " missing";
        case PickupOutcome::Result::NotFound:
            return "no such pickup code";
        case PickupOutcome::Result::AlreadyPickedUp:
            return "the code was picked up before";
        case PickupOutcome::Result::Expired:
            return "the code has expired";
        case PickupOutcome::Result::StoreFailed:
            return "the database refused the change";
    }
    return {};
}

}  // namespace qmesh::central
