#pragma once
// Finished line listings kept between requests: building one of hundreds of thousands of lines takes seconds,
// keeping its compressed answer a few MiB.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "link/items.h"

namespace qmesh::central {

/// Listing answers by key (what was listed for whom), each good for one listing version of the store
/// (Store::ListingVersion): an answer is found only for the version it was built on. Thread-safe.
class ListingCache {
public:
    static constexpr size_t kDefaultMaxBytes = 128u << 20;

    explicit ListingCache(size_t maxBytes = kDefaultMaxBytes) : m_maxBytes(maxBytes) {}

    std::optional<link::Bytes> Find(const std::string& key, int64_t version);
    /// Keeps `answer`, dropping answers of older versions and, beyond the size limit, the least recently used.
    /// An answer of a version older than one kept, or larger than the limit, is not kept.
    void Put(const std::string& key, int64_t version, link::Bytes answer);
    size_t KeptBytes() const;

private:
    struct Entry {
        int64_t version = 0;
        link::Bytes answer;
        uint64_t lastUse = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    size_t m_bytes = 0;
    uint64_t m_uses = 0;
    int64_t m_newestVersion = -1;
    const size_t m_maxBytes;
};

}  // namespace qmesh::central
