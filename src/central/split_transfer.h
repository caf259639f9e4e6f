#pragma once
// Answers too large for one packet: the answer goes into a compression frame, cut into parts that the client
// fetches one request at a time.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "central/sessions.h"
#include "link/items.h"

namespace qmesh::central {

class SplitTransfers {
public:
    /// `partBytes`: size of each part; `maxOpen`: open transfers kept per connection (the oldest goes first);
    /// `idleLimit`: a transfer not asked for that long is dropped.
    SplitTransfers(size_t partBytes, size_t maxOpen, std::chrono::seconds idleLimit);

    /// Keeps the answer for `account` on `connection` and returns the announcement to send instead:
    /// the list ["协议_分包传输", transfer id, number of parts]. Empty when the answer cannot be framed.
    link::Bytes Start(ConnectionId connection, const std::string& account, const link::Bytes& answer, SteadyTime now);

    /// The answer to a part request: the list [next part, done flag]. nullopt when the transfer is unknown,
    /// finished or belongs to another account or connection.
    std::optional<link::Bytes> Next(ConnectionId connection, const std::string& account, int32_t id, SteadyTime now);

    /// Forgets the transfers of a closed connection.
    void Drop(ConnectionId connection);

    size_t OpenCount() const;

private:
    struct Transfer {
        ConnectionId connection = 0;
        std::string account;
        std::vector<link::Bytes> parts;
        size_t next = 0;
        SteadyTime lastUse;
    };

    size_t m_partBytes;
    size_t m_maxOpen;
    std::chrono::seconds m_idleLimit;
    mutable std::mutex m_mutex;
    std::map<int32_t, Transfer> m_transfers;
    int32_t m_nextId = 1;
};

}  // namespace qmesh::central
