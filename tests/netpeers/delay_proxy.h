#pragma once
// A TCP relay on a free loopback port that makes a loopback peer look far away: every byte is delivered a fixed
// time after it arrived, in each direction, optionally at a limited rate. It relays only to a loopback port and
// stops by itself after its lifetime (or when destroyed), closing every connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qmesh::netpeers {

struct DelaySettings {
    std::chrono::milliseconds oneWay{25};     // added to each direction: a round trip costs twice this
    int64_t bytesPerSecond = 0;               // 0: no rate limit
    std::chrono::seconds lifetime{600};       // then every connection closes and nothing more is accepted
};

class DelayProxy {
public:
    /// Relays connections of its own port to 127.0.0.1:`targetPort`.
    DelayProxy(uint16_t targetPort, DelaySettings settings = {});
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    uint16_t Port() const { return m_port; }
    /// Connections accepted so far.
    int Connections() const { return m_connections; }

private:
    struct Pipe;
    void Accept();

    uint16_t m_targetPort;
    DelaySettings m_settings;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::chrono::steady_clock::time_point m_end;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Pipe>> m_pipes;  // under m_mutex
    std::thread m_acceptor;
};

}  // namespace qmesh::netpeers
