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

/// What open transfers may hold. Every transfer keeps a copy of its answer until it is fetched, dropped or idle,
/// so the bytes are capped, not only the count: in total and per account (the oldest goes first).
struct TransferLimits {
    size_t partBytes = 1u << 20;
    size_t maxPerConnection = 8;
    std::chrono::seconds idleLimit{300};
    size_t maxBytes = 256u << 20;
    size_t maxBytesPerAccount = 64u << 20;
};

class SplitTransfers {
public:
    explicit SplitTransfers(TransferLimits limits);

    /// Keeps the answer for `account` on `connection` and returns the announcement to send instead:
    /// the list ["协议_分包传输", transfer id, number of parts]. Empty when the answer cannot be framed or is
    /// larger than an account may hold.
    link::Bytes Start(ConnectionId connection, const std::string& account, const link::Bytes& answer, SteadyTime now);

    /// The answer to a part request: the list [next part, done flag]. nullopt when the transfer is unknown,
    /// finished or belongs to another account or connection.
    std::optional<link::Bytes> Next(ConnectionId connection, const std::string& account, int32_t id, SteadyTime now);

    /// Forgets the transfers of a closed connection.
    void Drop(ConnectionId connection);

    /// The bytes the open transfers hold now.
    size_t HeldBytes() const;

private:
    struct Transfer {
        ConnectionId connection = 0;
        std::string account;
        std::vector<link::Bytes> parts;
        size_t next = 0;
        size_t bytes = 0;  // of the parts not yet fetched
        uint64_t order = 0;
        SteadyTime lastUse;
    };
    using Transfers = std::map<int32_t, Transfer>;

    // Under m_mutex: forgets a transfer and counts its bytes as freed.
    Transfers::iterator Forget(Transfers::iterator it);
    // Under m_mutex: drops the oldest transfer that `matches`; false when none does.
    template <typename Match>
    bool DropOldest(Match matches);
    // Outside m_mutex: hands freed memory back to the system once enough has come together.
    void GiveBackFreed();

    TransferLimits m_limits;
    mutable std::mutex m_mutex;
    Transfers m_transfers;
    std::map<std::string, size_t> m_bytesOfAccount;
    size_t m_heldBytes = 0;
    size_t m_freedSinceTrim = 0;
    int32_t m_nextId = 1;
    uint64_t m_nextOrder = 0;
};

}  // namespace qmesh::central
