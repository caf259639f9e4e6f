#pragma once
// A client on a plain socket, for tests that must control every byte, the source address or the reading: bombs,
// idle and non-reading clients, tries from other loopback addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "link/envelope.h"
#include "link/items.h"
#include "link/pack_framing.h"
#include "protocol/wire_words.h"

namespace qmesh::central::testing {

class RawPeer {
public:
    /// Connects to 127.0.0.1:port from `source` (a loopback address; empty: the system's choice). A small
    /// `receiveBuffer` makes a client whose unread answers soon fill the path.
    explicit RawPeer(uint16_t port, const std::string& source = "", int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                Close();
                return;
            }
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) Close();
    }
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    bool SendPacket(std::string_view body) {
        const link::Bytes packet = link::PackHeader(uint32_t(body.size())) + std::string(body);
        size_t sent = 0;
        while (m_fd >= 0 && sent < packet.size()) {
            const ssize_t n = ::send(m_fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += size_t(n);
        }
        return m_fd >= 0;
    }

    /// Sends a request (items sealed with `key`) in a sync envelope with id `id`.
    bool SendRequest(const link::ItemList& items, const link::EnvelopeKey& key, int32_t id = 1) {
        return SendPacket(link::SerializeItems({link::TextItem(protocol::kSyncTag), link::IntItem(id),
                                                link::SealEnvelope(link::SerializeItems(items), key)}));
    }

    /// The next packet body; nullopt when the connection ended or nothing whole came within `wait`.
    std::optional<link::Bytes> ReadPacket(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        link::PackDecoder decoder;
        std::vector<link::Bytes> bodies;
        while (m_fd >= 0 && std::chrono::steady_clock::now() < deadline) {
            char byte;
            if (!WaitReadable(deadline)) return std::nullopt;
            const ssize_t n = ::recv(m_fd, &byte, 1, 0);  // one byte at a time: nothing of the next packet is lost
            if (n <= 0) return std::nullopt;
            if (!decoder.Feed(std::string_view(&byte, 1), bodies)) return std::nullopt;
            if (!bodies.empty()) return bodies.front();
        }
        return std::nullopt;
    }

    /// The payload of the next answer (the opened envelope); nullopt when none came.
    std::optional<link::Bytes> ReadAnswer(const link::EnvelopeKey& key,
                                          std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        auto body = ReadPacket(wait);
        link::ItemList sync;
        if (!body || !link::ParseItems(*body, sync) || sync.size() != 3) return std::nullopt;
        return link::OpenEnvelope(sync[2], key);
    }

    /// True when the server ends the connection within `wait` (whatever it sends before is dropped).
    bool WaitClosed(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char buffer[4096];
        while (m_fd >= 0 && WaitReadable(deadline)) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
        return false;
    }

    /// True once bytes wait to be read (none is read).
    bool WaitForData(std::chrono::milliseconds wait) {
        return m_fd >= 0 && WaitReadable(std::chrono::steady_clock::now() + wait);
    }

private:
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{m_fd, POLLIN, 0};
        return ::poll(&wait, 1, static_cast<int>(left.count())) == 1;
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
};

}  // namespace qmesh::central::testing
