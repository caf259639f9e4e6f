#pragma once
// The listening side of PACK framing, for qmesh-central and the test peer: one thread per connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/pack_framing.h"

namespace qmesh::link {

class PackServer {
public:
    using ConnectionId = uint64_t;
    using ReceiveHandler = std::function<void(ConnectionId, Bytes body)>;  // on the connection's thread
    using CloseHandler = std::function<void(ConnectionId)>;

    PackServer(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody = kMaxPackBody);
    ~PackServer();  // stops
    PackServer(const PackServer&) = delete;
    PackServer& operator=(const PackServer&) = delete;

    /// Listens on address:port (port 0 picks a free one). False with an error text on failure.
    [[nodiscard]] bool Listen(const std::string& address, uint16_t port, std::string* error);
    uint16_t Port() const;
    /// Sends one packet to a connection; false when it is gone. Safe from any thread.
    bool Send(ConnectionId id, std::string_view body);
    /// Closes one connection.
    void Disconnect(ConnectionId id);
    /// Closes every connection and the listener, and joins all threads.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qmesh::link
