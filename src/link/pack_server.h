#pragma once
// The listening side of PACK framing, for qmesh-central and the test peer: one thread per connection.
//
// Connection ids count up from 1 and are never reused. Both handlers run on the connection's thread; the close
// handler runs exactly once per accepted connection, whatever ends it (the peer, a framing error, a failed
// send, Disconnect or Stop), after the id has become unknown to Send. Stop waits for running handlers to
// return, so it must not be called while holding a lock that a handler takes; inside a handler it only closes
// everything and the threads are joined by the next Stop from outside or the destructor. The server must not
// be destroyed from its own handlers.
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

    /// Listens on address:port (IPv4; an empty address means every local one; port 0 picks a free one). False with
    /// an error text on failure or when already listening.
    [[nodiscard]] bool Listen(const std::string& address, uint16_t port, std::string* error);
    uint16_t Port() const;
    /// Sends one packet to a connection; false when it is gone. Safe from any thread.
    bool Send(ConnectionId id, std::string_view body);
    /// Closes one connection; its close handler follows on its thread.
    void Disconnect(ConnectionId id);
    /// Closes every connection and the listener, and joins all threads. Listen may be called again afterwards.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qmesh::link
