#pragma once
// Real proxy servers from Debian, started on free loopback ports for one test and stopped with it:
// microsocks (socks5) and tinyproxy (http proxy with Basic authentication).
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmesh::netpeers {

/// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

/// A child process that listens on a loopback port. The constructor waits (at most 5 s) until the port accepts;
/// the destructor ends the process (SIGTERM, then SIGKILL) and reaps it.
class Daemon {
public:
    Daemon(const std::vector<std::string>& argv, uint16_t port);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    bool Ready() const { return m_ready; }
    uint16_t Port() const { return m_port; }
    void Stop();

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    bool m_ready = false;
};

/// microsocks on 127.0.0.1; with a user name it demands the RFC 1929 login, without one it offers method 00 only.
class Microsocks : public Daemon {
public:
    explicit Microsocks(const std::string& user = "", const std::string& password = "");

private:
    Microsocks(uint16_t port, const std::string& user, const std::string& password);
};

/// tinyproxy on 127.0.0.1 in the foreground with BasicAuth user password; its configuration file lives in the
/// test's temporary folder under a pid-unique name.
class Tinyproxy {
public:
    Tinyproxy(const std::string& user, const std::string& password);
    ~Tinyproxy();
    bool Ready() const { return m_daemon && m_daemon->Ready(); }
    uint16_t Port() const { return m_port; }

private:
    std::string m_config;
    uint16_t m_port = 0;
    std::unique_ptr<Daemon> m_daemon;
};

}  // namespace qmesh::netpeers
