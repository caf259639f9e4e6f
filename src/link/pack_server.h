#pragma once
// The listening side of PACK framing, for qmesh-central and the test peer: one event loop thread does every
// accept, read, write and time-out; a fixed pool of handler threads runs the handlers.
//
// Connection ids count up from 1 and are never reused. The handlers of one connection run one at a time, in the
// order its packets arrived: the next packet is not read before the previous one's handler has returned and its
// answers have left. The close handler runs exactly once per accepted connection, whatever ends it (the peer, a
// framing error, a time-out, a full send queue, Disconnect or Stop), after its last receive handler and after the
// id has become unknown to Send. Stop waits for running handlers to return, so it must not be called while
// holding a lock that a handler takes; inside a handler it only closes everything and the threads are joined by
// the next Stop from outside or the destructor. The server must not be destroyed from its own handlers.
#include <chrono>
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
    using ReceiveHandler = std::function<void(ConnectionId, Bytes body)>;  // on a handler thread
    using CloseHandler = std::function<void(ConnectionId)>;                // on a handler thread

    /// What one client may cost. A zero count or duration means "no limit". A connection starts untrusted (the
    /// smaller body limit and the shorter idle time-out) until Trust is called for it.
    ///
    /// Who keeps a place when the caps are reached: a connection that is busy (its request being worked on, a
    /// login being checked included) is never displaced for a newcomer. Per address only untrusted connections
    /// count; at that cap a newcomer takes the place of the oldest untrusted one of its address. At the total cap a
    /// newcomer takes the place of the oldest untrusted connection; when every place is trusted it may still come
    /// in above the cap, as one of at most `loginHeadroom` untrusted connections, to log in. A trusted connection
    /// over the total cap then costs the owner that holds the most connections its oldest one, unless the
    /// newcomer's owner holds as many: then the newcomer goes.
    struct Limits {
        size_t handlerThreads = 4;
        size_t maxConnections = 0;
        size_t maxConnectionsPerAddress = 0;  // untrusted connections from one address
        /// Connections trusted for one owner (Trust's `owner`); past it the owner's oldest goes.
        size_t maxConnectionsPerOwner = 0;
        /// Untrusted connections that may come in above a total cap filled with trusted ones.
        size_t loginHeadroom = 16;
        uint32_t maxBodyUntrusted = 0;  // 0: the server's maximum body
        std::chrono::milliseconds idleUntrusted{0};
        std::chrono::milliseconds idleTrusted{0};
        /// An untrusted connection is closed this long after it was accepted, whatever it sends meanwhile.
        std::chrono::milliseconds untrustedDeadline{0};
        /// At the total cap, a newcomer takes the place of the oldest untrusted connection instead of being
        /// refused (see above); without it the newcomer is refused.
        bool displaceUntrusted = false;
        /// Bytes that unfinished packets of all connections may hold; past it the connection whose unfinished
        /// packet began first is closed, and so on until they fit.
        size_t receiveMemory = 0;
        /// A packet must be whole this long after its first byte arrived, or the connection is closed (not
        /// counted while the server works on an earlier request of the connection).
        std::chrono::milliseconds packetDeadline{0};
        /// A connection whose pending output makes no progress for this long is dropped.
        std::chrono::milliseconds sendTimeout{0};
        /// Packets waiting to be sent to one connection; past this the connection is dropped.
        size_t maxQueuedBytes = 64u << 20;
        /// The socket's kernel send buffer; 0 leaves the system's automatic sizing.
        int sendBufferBytes = 0;
        /// Told (on the server's loop thread) of every connection refused or closed at a cap: the peer's address
        /// and which cap ("connections", "connections per address", "connections per account", "receive
        /// memory", "packet deadline").
        std::function<void(const std::string& address, std::string_view cap)> onLimit;
    };

    PackServer(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody = kMaxPackBody);
    PackServer(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody, Limits limits);
    ~PackServer();  // stops
    PackServer(const PackServer&) = delete;
    PackServer& operator=(const PackServer&) = delete;

    /// Listens on address:port (an IPv4 or IPv6 address, or a host name resolved to IPv4; an empty address means
    /// every local IPv4 one, "::" every local one of both; port 0 picks a free one). False with an error text on
    /// failure or when already listening.
    [[nodiscard]] bool Listen(const std::string& address, uint16_t port, std::string* error);
    uint16_t Port() const;
    /// Queues one packet for a connection; false when it is gone, the body is too long, or its send queue is full
    /// (the connection is then dropped). Safe from any thread; never waits for the peer.
    bool Send(ConnectionId id, std::string_view body);
    /// Closes one connection; its close handler follows on a handler thread.
    void Disconnect(ConnectionId id);
    /// Called inside a receive handler that hands its work on to another thread: the connection stays busy (its
    /// next packet waits, its close handler too) until the returned function is called, once, from any thread.
    /// Outside a receive handler it returns a function that does nothing.
    std::function<void()> Hold();
    /// Gives a connection the larger body limit and the longer idle time-out (after a login), and counts it for
    /// `owner` (the account; empty: nobody's) from now on.
    void Trust(ConnectionId id, std::string_view owner = {});
    /// Whether Trust was called for a connection (false once it is gone).
    bool IsTrusted(ConnectionId id) const;
    /// The peer's address text ("127.0.0.1"); empty once the connection is gone.
    std::string PeerAddress(ConnectionId id) const;
    /// Open connections, and connections refused at the caps since the start.
    size_t ConnectionCount() const;
    uint64_t RefusedCount() const;
    /// Closes every connection and the listener, and joins all threads. Listen may be called again afterwards.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qmesh::link
