#include "central/split_transfer.h"

#include <algorithm>
#include <limits>

#include "link/frames.h"
#include "protocol/wire_words.h"

namespace qmesh::central {

SplitTransfers::SplitTransfers(size_t partBytes, size_t maxOpen, std::chrono::seconds idleLimit)
    : m_partBytes(std::max<size_t>(partBytes, 1)), m_maxOpen(std::max<size_t>(maxOpen, 1)), m_idleLimit(idleLimit) {}

link::Bytes SplitTransfers::Start(ConnectionId connection, const std::string& account, const link::Bytes& answer,
                                  SteadyTime now) {
    // An answer that is a compression frame already (a line listing) is only stored: it would not shrink.
    const bool compressed =
        answer.size() >= 4 && link::ItemInt(answer.substr(0, 4)) == static_cast<int32_t>(link::kCompressMagic);
    const link::Bytes frame = link::CompressFrame(answer, compressed ? link::kStoredLevel : link::kFastCompressLevel);
    if (frame.empty()) return {};
    Transfer transfer{connection, account, {}, 0, now};
    for (size_t at = 0; at < frame.size(); at += m_partBytes) transfer.parts.push_back(frame.substr(at, m_partBytes));
    const auto partCount = static_cast<int32_t>(transfer.parts.size());

    std::lock_guard lock(m_mutex);
    // Drop idle transfers, and the connection's oldest ones beyond the limit, so memory stays bounded.
    size_t ofConnection = 0;
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if (now - it->second.lastUse > m_idleLimit) {
            it = m_transfers.erase(it);
            continue;
        }
        if (it->second.connection == connection) ++ofConnection;
        ++it;
    }
    for (auto it = m_transfers.begin(); it != m_transfers.end() && ofConnection >= m_maxOpen;) {
        if (it->second.connection == connection) {
            it = m_transfers.erase(it);
            --ofConnection;
        } else {
            ++it;
        }
    }
    int32_t id = m_nextId;
    m_nextId = m_nextId == std::numeric_limits<int32_t>::max() ? 1 : m_nextId + 1;
    m_transfers[id] = std::move(transfer);
    return link::SerializeItems(
        {link::TextItem(protocol::kSplitTransferName), link::IntItem(id), link::IntItem(partCount)});
}

std::optional<link::Bytes> SplitTransfers::Next(ConnectionId connection, const std::string& account, int32_t id,
                                                SteadyTime now) {
    std::lock_guard lock(m_mutex);
    auto it = m_transfers.find(id);
    if (it == m_transfers.end() || it->second.connection != connection || it->second.account != account)
        return std::nullopt;
    Transfer& transfer = it->second;
    link::Bytes part = std::move(transfer.parts[transfer.next++]);
    const bool done = transfer.next == transfer.parts.size();
    transfer.lastUse = now;
    if (done) m_transfers.erase(it);
    return link::SerializeItems({std::move(part), link::IntItem(done ? 1 : 0)});
}

void SplitTransfers::Drop(ConnectionId connection) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_transfers, [connection](const auto& entry) { return entry.second.connection == connection; });
}

size_t SplitTransfers::OpenCount() const {
    std::lock_guard lock(m_mutex);
    return m_transfers.size();
}

}  // namespace qmesh::central
