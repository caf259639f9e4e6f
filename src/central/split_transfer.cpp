/*
 * Holds large answers in memory as ready-cut parts until the client has fetched them. Start
 * compresses and cuts the answer before taking the lock, then evicts older transfers to make room
 * and announces the new id. Next moves out one part per call, in order, and closes the transfer
 * with the last. The byte counts per transfer, per account and in total must change together under
 * m_mutex, so removals go through Forget. GiveBackFreed takes that mutex itself and may only be
 * called once it is released.
 */
#include "central/split_transfer.h"

#include <algorithm>
#include <limits>

#include "link/frames.h"
#include "protocol/wire_words.h"
#include "support/allocator.h"

namespace qmesh::central {
namespace {

// Freed transfer memory is handed back to the system once this much has come together: the allocator keeps
// freed blocks for the next large answer otherwise, and closed transfers would hold their memory for good.
constexpr size_t kGiveBackAfter = 32u << 20;

}  // namespace

SplitTransfers::SplitTransfers(TransferLimits limits) : m_limits(limits) {
    // A part size of 0 would keep the cutting loop in Start from ever advancing.
    m_limits.partBytes = std::max<size_t>(m_limits.partBytes, 1);
    m_limits.maxPerConnection = std::max<size_t>(m_limits.maxPerConnection, 1);
    // With the account's cap no higher than the total, an answer that passes the account check in
    // Start also fits the total once enough others are dropped.
    m_limits.maxBytesPerAccount = std::min(m_limits.maxBytesPerAccount, m_limits.maxBytes);
}

SplitTransfers::Transfers::iterator SplitTransfers::Forget(Transfers::iterator it) {
    const size_t bytes = it->second.bytes;
    m_heldBytes -= bytes;
    m_freedSinceTrim += bytes;
    auto account = m_bytesOfAccount.find(it->second.account);
    // Accounts that hold nothing are removed, so the map does not grow with every account ever
    // served.
    if (account != m_bytesOfAccount.end() && (account->second -= bytes) == 0) m_bytesOfAccount.erase(account);
    return m_transfers.erase(it);
}

template <typename Match>
bool SplitTransfers::DropOldest(Match matches) {
    auto oldest = m_transfers.end();
    // Age is judged by order, not by the map key: ids start again at 1 after the largest, so a
    // small id can be the newest.
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it)
        if (matches(it->second) && (oldest == m_transfers.end() || it->second.order < oldest->second.order))
            oldest = it;
    if (oldest == m_transfers.end()) return false;
    Forget(oldest);
    return true;
}

void SplitTransfers::GiveBackFreed() {
    {
        std::lock_guard lock(m_mutex);
        // Freed bytes count up to 32 MiB before a trim is worth its cost; when nothing is held any
        // more, any freed amount will do.
        const bool worthIt = m_freedSinceTrim >= kGiveBackAfter || (m_heldBytes == 0 && m_freedSinceTrim > 0);
        if (!worthIt) return;
        // Reset under the lock, so two threads cannot both trim for the same bytes.
        m_freedSinceTrim = 0;
    }
    support::GiveBackFreeMemory();
}

link::Bytes SplitTransfers::Start(ConnectionId connection, const std::string& account, const link::Bytes& answer,
                                  SteadyTime now) {
    // An answer that is a compression frame already (a line listing) is only stored: it would not shrink.
    const bool compressed =
        answer.size() >= 4 && link::ItemInt(answer.substr(0, 4)) == static_cast<int32_t>(link::kCompressMagic);
    if (compressed && answer.size() > m_limits.maxBytesPerAccount) return {};  // its stored frame is larger still
    link::Bytes frame = link::CompressFrame(answer, compressed ? link::kStoredLevel : link::kFastCompressLevel);
    if (frame.empty() || frame.size() > m_limits.maxBytesPerAccount) return {};
    Transfer transfer{connection, account, {}, 0, frame.size(), 0, now};
    // With parts of 1 MiB a frame of 2.5 MiB gives parts of 1, 1 and 0.5 MiB. The frame is not
    // empty here, so there is at least one part for Next to take.
    for (size_t at = 0; at < frame.size(); at += m_limits.partBytes)
        transfer.parts.push_back(frame.substr(at, m_limits.partBytes));
    frame = {};
    const auto partCount = static_cast<int32_t>(transfer.parts.size());

    int32_t id;
    {
        std::lock_guard lock(m_mutex);
        // Room first: idle transfers go, then the oldest of this connection beyond its count, of this account
        // beyond its bytes, and of everyone beyond the total.
        for (auto it = m_transfers.begin(); it != m_transfers.end();)
            it = now - it->second.lastUse > m_limits.idleLimit ? Forget(it) : std::next(it);
        const auto ofConnection = [&](const Transfer& t) { return t.connection == connection; };
        while (static_cast<size_t>(std::count_if(m_transfers.begin(), m_transfers.end(), [&](const auto& entry) {
                   return ofConnection(entry.second);
               })) >= m_limits.maxPerConnection &&
               DropOldest(ofConnection)) {
        }
        const auto ofAccount = [&](const Transfer& t) { return t.account == account; };
        // The sum is looked up afresh each round, as Forget may erase the account's entry. With a
        // cap of 64 MiB, 30 and 20 held and 40 to come, the total of 90 drops the older 30, and 60
        // fits.
        while (m_bytesOfAccount[account] + transfer.bytes > m_limits.maxBytesPerAccount && DropOldest(ofAccount)) {
        }
        while (m_heldBytes + transfer.bytes > m_limits.maxBytes && DropOldest([](const Transfer&) { return true; })) {
        }
        id = m_nextId;
        m_nextId = m_nextId == std::numeric_limits<int32_t>::max() ? 1 : m_nextId + 1;
        if (auto old = m_transfers.find(id); old != m_transfers.end()) Forget(old);  // after 2^31 transfers
        transfer.order = m_nextOrder++;
        m_heldBytes += transfer.bytes;
        m_bytesOfAccount[account] += transfer.bytes;
        m_transfers[id] = std::move(transfer);
    }
    GiveBackFreed();
    return link::SerializeItems(
        {link::TextItem(protocol::kSplitTransferName), link::IntItem(id), link::IntItem(partCount)});
}

std::optional<link::Bytes> SplitTransfers::Next(ConnectionId connection, const std::string& account, int32_t id,
                                                SteadyTime now) {
    link::Bytes part;
    bool done;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_transfers.find(id);
        // An id alone is not enough: connection and account must match as well, and a mismatch
        // gets the same answer as an unknown id, so it does not show that the transfer exists.
        if (it == m_transfers.end() || it->second.connection != connection || it->second.account != account)
            return std::nullopt;
        Transfer& transfer = it->second;
        // Moved out, not copied, so a part can be fetched only once. The index stays in range
        // because the transfer is forgotten together with its last part.
        part = std::move(transfer.parts[transfer.next++]);
        done = transfer.next == transfer.parts.size();
        transfer.lastUse = now;
        // The part leaves the transfer's keeping now.
        transfer.bytes -= part.size();
        m_heldBytes -= part.size();
        m_freedSinceTrim += part.size();
        if ((m_bytesOfAccount[account] -= part.size()) == 0) m_bytesOfAccount.erase(account);
        // After the last part the transfer's bytes are down to 0, so Forget subtracts nothing a
        // second time. It also ends the life of the transfer reference, which is why done was
        // saved before.
        if (done) Forget(it);
    }
    // Serialized after the lock is released, so copying a large part does not hold up other
    // connections.
    link::Bytes answer = link::SerializeItems({std::move(part), link::IntItem(done ? 1 : 0)});
    if (done) GiveBackFreed();
    return answer;
}

void SplitTransfers::Drop(ConnectionId connection) {
    {
        std::lock_guard lock(m_mutex);
        // Forget returns the iterator after the erased entry; stepping on from the erased one
        // would be invalid.
        for (auto it = m_transfers.begin(); it != m_transfers.end();)
            it = it->second.connection == connection ? Forget(it) : std::next(it);
    }
    GiveBackFreed();
}

size_t SplitTransfers::HeldBytes() const {
    std::lock_guard lock(m_mutex);
    return m_heldBytes;
}

}  // namespace qmesh::central
