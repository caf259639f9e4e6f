#pragma once
// A TCP client that speaks PACK framing: a synchronous connect, one receive thread that hands over whole
// packet bodies, thread-safe sends.
//
// Handlers run on the receive thread. The close handler runs exactly once per successful Start, whatever ends
// the connection (the peer, a broken socket, a framing error, or Stop), after HasStarted has turned false.
// Stop from another thread waits for a running handler to return and for the close handler; it must therefore
// not be called while holding a lock that a handler takes. Inside a handler, Stop only closes the connection
// (the close handler follows once the handler returns) and Start fails. The client must not be destroyed from
// its own handlers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/pack_framing.h"

namespace qmesh::link {

class PackClient {
public:
    using ReceiveHandler = std::function<void(Bytes body)>;  // on the receive thread, one call per packet
    using CloseHandler = std::function<void()>;  // on the receive thread, once per connection (Stop included)

    PackClient(ReceiveHandler onReceive, CloseHandler onClose, uint32_t maxBody = kMaxPackBody);
    ~PackClient();
    PackClient(const PackClient&) = delete;
    PackClient& operator=(const PackClient&) = delete;

    /// Connects synchronously (IPv4 dotted address or host name) and starts the receive thread. False when the
    /// host lookup or the connect fails or is refused (at once), when both together take longer than the time-out
    /// (0 or less means 5000 ms), or when the client is started.
    /// After Stop or a lost connection it connects again. On failure `error`, when given, receives the reason
    /// ("Connection refused", "connect timed out", ...).
    [[nodiscard]] bool Start(const std::string& address, uint16_t port, int connectTimeoutMs = 5000,
                             std::string* error = nullptr);
    /// True from a successful Start until the connection closes or Stop.
    bool HasStarted() const;
    /// Sends one packet (header + body). False when not started, the body is empty or too long, the write fails,
    /// or the packet is not out within `timeoutMs` (0 or less means kDefaultSendTimeoutMs) because the peer stopped
    /// reading; the connection is then closed. Safe from any thread.
    [[nodiscard]] bool Send(std::string_view body, int timeoutMs = 0);

    static constexpr int kDefaultSendTimeoutMs = 10000;
    /// Closes the connection and ends the receive thread; returns after the close handler has run (except inside
    /// a handler). Idempotent; safe from any thread, including the handlers.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qmesh::link
