#pragma once
// A blocking-style TCP connection on POSIX sockets where every connect, send and receive waits at most a given
// time (non-blocking socket plus poll).
#include <cstddef>
#include <string>
#include <string_view>

namespace qmesh::verify {

class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection() { Close(); }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    /// Connects to a dotted IPv4 address; false on a bad address, refusal or time-out.
    [[nodiscard]] bool Connect(const std::string& ipv4, int port, int waitMs);
    /// Sends every byte; false on an error or when the peer takes nothing for waitMs.
    [[nodiscard]] bool SendAll(std::string_view data, int waitMs);
    /// Receives exactly `count` bytes into `out` (appended); false on an error, a close or a time-out.
    [[nodiscard]] bool ReceiveExact(size_t count, std::string* out, int waitMs);
    /// One receive of at most `capacity` bytes: the count, 0 when the peer closed, -1 on an error or time-out.
    long ReceiveSome(char* buffer, size_t capacity, int waitMs);
    void Close();

private:
    bool WaitFor(short events, int waitMs);
    int m_fd = -1;
};

}  // namespace qmesh::verify
