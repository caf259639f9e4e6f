#pragma once
// The one way a data-changing command is run: its attempts, and, whenever an answer may have arrived or a refusal
// could be explained by an earlier attempt that may have arrived, a read-back of the change before anything is
// reported or tried again. Every page, qmeshctl and the runs settle their changes here.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/result.h"
#include "formats/line_listing.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// What a change came to.
enum class Settled {
    Done,     // made: answered with success, or found by the read-back
    Refused,  // answered with a refusal that the read-back (where one was due) bears out
    NotDone,  // no answer, and nothing was made (nothing went out, or the read-back shows it was not made)
    Unknown,  // it may or may not have been made: show kUnknownOutcomeText
};

/// What a read-back tells about one change.
enum class Seen { Made, NotMade, CannotTell };

/// The outcome of a settled change: the kind, the last attempt's result (its code when Refused, its value when
/// Done by an answer), whether a read-back decided it, and the reason when there was no answer.
template <class R>
struct Settlement {
    Settled kind = Settled::NotDone;
    R last{};
    bool readBack = false;  // Done or Refused as the read-back found it, not as an answer said
    std::string reason;     // NotDone and Unknown: the link's reason (or why the read-back failed)

    bool IsDone() const { return kind == Settled::Done; }
    bool IsRefused() const { return kind == Settled::Refused; }
    bool IsUnknown() const { return kind == Settled::Unknown; }
};

/// How a change is run.
template <class R>
struct SettleSteps {
    /// One attempt.
    std::function<R()> send;
    /// Looks whether the change is made; empty when it cannot be read back (then a lost answer is Unknown).
    std::function<Seen()> readBack;
    /// Refusals that an earlier attempt which may have arrived could explain (the line exists, the code exists,
    /// no such line): read back before they are believed.
    std::function<bool(const R&)> explainedByEarlierAttempt;
    /// Refusals that a next attempt may change; any other refusal is final at once.
    std::function<bool(const R&)> worthRetrying;
    int attempts = 1;
};

/// How long a read-back that did not find the change right after a time-out waits before it reads once more: the
/// server may still be making it. Tests shorten it.
void SetRecheckPause(std::chrono::milliseconds pause);
std::chrono::milliseconds RecheckPause();

/// Runs a change by the settle rule:
///  - a success answer is Done;
///  - a refusal is Refused, unless an earlier attempt may have arrived and the refusal is one that attempt could
///    explain: then it is read back first (made: Done; not made: Refused; cannot tell: Unknown);
///  - a lost answer is read back before anything else (made: Done; cannot tell, or no read-back: Unknown); after a
///    time-out a read-back that does not find it waits RecheckPause() and reads once more (so does the read-back
///    of an explained refusal after one); not made: the next attempt follows, or, after a time-out of the last
///    attempt, Unknown (the server may still be making it);
///  - no answer with nothing sent: the next attempt follows;
///  - attempts used up: NotDone (nothing was made), or as the last refusal says.
template <class R>
Settlement<R> Settle(const SettleSteps<R>& steps) {
    Settlement<R> out;
    bool earlierMayHaveArrived = false;
    bool earlierTimedOut = false;  // an earlier attempt timed out: the server may still be making it
    // Reads back; when it does not find the change after a time-out, waits and reads once more.
    auto readBack = [&](bool timedOut) {
        Seen seen = steps.readBack();
        if (seen == Seen::NotMade && timedOut) {
            std::this_thread::sleep_for(RecheckPause());
            seen = steps.readBack();
        }
        return seen;
    };
    auto settleBy = [&](Seen seen, Settled notMade) {
        out.readBack = true;
        out.kind = seen == Seen::Made ? Settled::Done : seen == Seen::NotMade ? notMade : Settled::Unknown;
        if (out.kind == Settled::Unknown && out.reason.empty()) out.reason = "the change could not be read back";
        return out;
    };
    for (int attempt = 0; attempt < std::max(1, steps.attempts); ++attempt) {
        out.last = steps.send();
        const R& r = out.last;
        out.readBack = false;
        if (r.Ok()) {
            out.kind = Settled::Done;
            out.reason.clear();
            return out;
        }
        if (r.Answered()) {
            out.kind = Settled::Refused;
            out.reason.clear();
            if (earlierMayHaveArrived && steps.explainedByEarlierAttempt && steps.explainedByEarlierAttempt(r)) {
                if (!steps.readBack) return settleBy(Seen::CannotTell, Settled::Refused);
                return settleBy(readBack(earlierTimedOut), Settled::Refused);
            }
            if (steps.worthRetrying && steps.worthRetrying(r)) continue;
            return out;
        }
        out.reason = r.reason;
        if (!r.MayHaveArrived()) {
            out.kind = Settled::NotDone;
            continue;
        }
        if (!steps.readBack) {
            out.kind = Settled::Unknown;
            return out;
        }
        // Slow changes are what time out: the server may still be making it.
        const bool timedOut = r.status == link::ReplyStatus::TimedOut;
        const Seen seen = readBack(timedOut);
        if (seen != Seen::NotMade) {
            const std::string lost = out.reason;
            out = settleBy(seen, Settled::NotDone);
            if (seen == Seen::CannotTell) out.reason = lost;
            return out;
        }
        earlierMayHaveArrived = true;
        earlierTimedOut = earlierTimedOut || timedOut;
        // Not found even after the pause, and no attempt left: a timed-out request may still be made.
        out.kind = timedOut && attempt + 1 >= std::max(1, steps.attempts) ? Settled::Unknown : Settled::NotDone;
    }
    return out;
}

/// Added to the summary, status and log line of a run stopped before its end: what was done and what was not.
std::string StoppedRunText(size_t done, size_t notDone);

/// The counts of a run's summary beside its successes and failures: "，结果未知：N" when some are unknown.
std::string UnknownCountText(int unknown);

/// A yes/no read-back from a read that may fail: CannotTell when the read failed.
template <class R>
Seen SeenIf(const R& read, bool made) {
    if (!read.Ok()) return Seen::CannotTell;
    return made ? Seen::Made : Seen::NotMade;
}

/// The line listings a run reads back from, one server at a time and shared: a row that needs a server's listing
/// as it is after its answer was lost uses a read of that server that started after that moment, made for
/// another row or by itself. Also remembers the lines the run claimed, so that one line is created once.
/// Safe from the run's threads.
class LineReadBacks {
public:
    /// `requestClock`: the server clock (OLE date) before the run's first request; a line created earlier is not
    /// the run's.
    LineReadBacks(link::RequestSender& link, double requestClock) : m_link(link), m_requestClock(requestClock) {}

    /// Whether the row's line was created by this run: listed on `node` with the row's password and address,
    /// created at or after the run's first request by the server's clock, and not claimed by another row before.
    /// A found line is claimed.
    Seen LineCreated(const std::string& node, const std::string& user, const std::string& password,
                     const std::string& address);
    /// Whether the line is gone from `node`'s listing.
    Seen LineGone(const std::string& node, const std::string& user);
    /// Whether `node`'s listing shows the change: `made` gets the listed line, or nullptr when it is not listed.
    Seen LineIs(const std::string& node, const std::string& user,
                const std::function<bool(const formats::LineRecord*)>& made);
    /// Marks a line as created by this run (its answer said so), so no later row claims it again.
    void Claim(const std::string& node, const std::string& user);
    /// Listings read so far (for tests and logs).
    int Reads() const;

private:
    struct Listing {
        bool reading = false;
        std::chrono::steady_clock::time_point startedAt{};
        bool ok = false;
        std::string reason;
        std::shared_ptr<const std::map<std::string, formats::LineRecord>> lines;  // by user
    };
    // The listing of `node` as read at or after `since`: nullptr when it could not be read.
    std::shared_ptr<const std::map<std::string, formats::LineRecord>> Read(const std::string& node,
                                                                           std::chrono::steady_clock::time_point since);

    link::RequestSender& m_link;
    double m_requestClock;
    mutable std::mutex m_mutex;
    std::condition_variable m_read;
    std::map<std::string, Listing> m_listings;
    std::set<std::string> m_claimed;  // node "\n" user
    int m_reads = 0;
};

}  // namespace qmesh::commands
