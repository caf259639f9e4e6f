/*
 * Keeps line listings per server for the threads of a run to share, and tells from them whether a
 * change took effect. LineCreated, LineGone and LineIs each take the current time and ask Read for
 * a listing begun no earlier; Read shares one that qualifies, finished or under way, or fetches
 * its own. One mutex guards the listings, the read count and the claimed lines, and it is released
 * while the server is asked.
 */
#include "commands/settle.h"

#include <atomic>

#include "commands/lines.h"
#include "support/date_time.h"

namespace qmesh::commands {
namespace {

std::atomic<long> g_recheckPauseMs{1000};

// Listing times are whole seconds: a line created in the second of the request reads as a little earlier.
constexpr double kOneSecond = 1.0 / 86400.0;

// The newline keeps the two names apart: without it, node "a" with user "bc" and node "ab" with
// user "c" would share a key.
std::string LineKey(const std::string& node, const std::string& user) { return node + "\n" + user; }

}  // namespace

void SetRecheckPause(std::chrono::milliseconds pause) { g_recheckPauseMs = static_cast<long>(pause.count()); }
std::chrono::milliseconds RecheckPause() { return std::chrono::milliseconds(g_recheckPauseMs.load()); }

std::string StoppedRunText(size_t done, size_t notDone) {
    return "已停止：已完成 " + std::to_string(done) + " 个，未进行 " + std::to_string(notDone) + " 个";
}

std::string UnknownCountText(int unknown) {
    return unknown > 0 ? "，结果未知：" + std::to_string(unknown) : std::string();
}

std::shared_ptr<const std::map<std::string, formats::LineRecord>> LineReadBacks::Read(
    const std::string& node, std::chrono::steady_clock::time_point since) {
    std::unique_lock lock(m_mutex);
    Listing& listing = m_listings[node];
    while (true) {
        // A failed read leaves no lines, so a caller arriving after it falls through and reads
        // again.
        if (!listing.reading && listing.lines && listing.startedAt >= since) return listing.lines;
        if (listing.reading && listing.startedAt >= since) {
            // Another row's read started late enough: share it.
            m_read.wait(lock, [&] { return !listing.reading; });
            if (listing.startedAt >= since) return listing.ok ? listing.lines : nullptr;
            continue;
        }
        if (!listing.reading) break;
        // The read under way began too early to show this caller's change. When it ends, the first
        // waiter to loop round starts a new one, which the others then share.
        m_read.wait(lock, [&] { return !listing.reading; });
    }
    listing.reading = true;
    listing.startedAt = std::chrono::steady_clock::now();
    ++m_reads;
    // The reference stays valid while unlocked, since std::map does not move its elements, and
    // `reading` holds off a second read of this server.
    lock.unlock();
    auto read = GetLines(m_link, node);
    auto lines = std::make_shared<std::map<std::string, formats::LineRecord>>();
    if (read.Ok()) {
        formats::ForEachListedLine(read.value, [&](const formats::LineView& line) {
            lines->emplace(std::string(line.user), formats::RecordOf(line));
        });
    }
    lock.lock();
    listing.reading = false;
    listing.ok = read.Ok();
    listing.reason = read.reason;
    listing.lines = read.Ok() ? std::shared_ptr<const std::map<std::string, formats::LineRecord>>(lines) : nullptr;
    m_read.notify_all();
    return listing.lines;
}

Seen LineReadBacks::LineCreated(const std::string& node, const std::string& user, const std::string& password,
                                const std::string& address) {
    const auto lines = Read(node, std::chrono::steady_clock::now());
    if (!lines) return Seen::CannotTell;
    const auto found = lines->find(user);
    if (found == lines->end()) return Seen::NotMade;
    const formats::LineRecord& line = found->second;
    // With a request clock of 10:00:05.7, a line listed at 10:00:05 passes, as one second more is
    // 10:00:06; one listed at 10:00:04 reaches only 10:00:05 and is taken as older.
    const auto created = support::ParseDateTimeText(line.createdAt);
    // A line already there before the run, or listed with other values, is not this row's.
    if (line.password != password || line.address != address || !created ||
        *created + kOneSecond < m_requestClock)
        return Seen::NotMade;
    std::lock_guard lock(m_mutex);
    // The insert tests and claims in one step under the lock, so two rows cannot both count the
    // same line as theirs.
    return m_claimed.insert(LineKey(node, user)).second ? Seen::Made : Seen::NotMade;
}

Seen LineReadBacks::LineGone(const std::string& node, const std::string& user) {
    return LineIs(node, user, [](const formats::LineRecord* line) { return line == nullptr; });
}

Seen LineReadBacks::LineIs(const std::string& node, const std::string& user,
                           const std::function<bool(const formats::LineRecord*)>& made) {
    const auto lines = Read(node, std::chrono::steady_clock::now());
    if (!lines) return Seen::CannotTell;
    const auto found = lines->find(user);
    return made(found == lines->end() ? nullptr : &found->second) ? Seen::Made : Seen::NotMade;
}

void LineReadBacks::Claim(const std::string& node, const std::string& user) {
    std::lock_guard lock(m_mutex);
    m_claimed.insert(LineKey(node, user));
}

int LineReadBacks::Reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}

}  // namespace qmesh::commands
