/*
 * Answers are kept under one mutex, and all entries belong to a single version: the first Put of a
 * newer one empties the map. Find marks an entry as just used and returns a copy, and Put evicts
 * by that mark.
 */
#include "central/listing_cache.h"

#include <algorithm>

namespace qmesh::central {

std::optional<link::Bytes> ListingCache::Find(const std::string& key, int64_t version) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.version != version) return std::nullopt;
    it->second.lastUse = ++m_uses;
    return it->second.answer;
}

void ListingCache::Put(const std::string& key, int64_t version, link::Bytes answer) {
    std::lock_guard lock(m_mutex);
    if (version < m_newestVersion || answer.size() > m_maxBytes) return;
    if (version > m_newestVersion) {  // every kept answer is out of date
        m_entries.clear();
        m_bytes = 0;
        m_newestVersion = version;
    }
    if (auto old = m_entries.find(key); old != m_entries.end()) {
        m_bytes -= old->second.answer.size();
        m_entries.erase(old);
    }
    // A replaced answer has left m_bytes by now, so it evicts nothing on its own account. With a
    // limit of 100, 90 bytes kept and 20 arriving, the oldest go until 80 or less remain.
    while (!m_entries.empty() && m_bytes + answer.size() > m_maxBytes) {
        auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        m_bytes -= oldest->second.answer.size();
        m_entries.erase(oldest);
    }
    m_bytes += answer.size();
    m_entries[key] = Entry{version, std::move(answer), ++m_uses};
}

size_t ListingCache::KeptBytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

}  // namespace qmesh::central
