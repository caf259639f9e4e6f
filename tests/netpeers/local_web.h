#pragma once
// A small HTTP/1.1 server on a free loopback port for the verification and HTTP client tests: it serves fixed
// pages by path (the lookup endpoints, the clock site, test pages) and closes each connection after its answer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qmesh::netpeers {

struct Page {
    std::string body;
    std::string headers;  // extra header lines, each ending in "\r\n"
    int status = 200;
};

class LocalWeb {
public:
    LocalWeb();
    ~LocalWeb();
    LocalWeb(const LocalWeb&) = delete;
    LocalWeb& operator=(const LocalWeb&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path = "/") const;
    /// Serves `page` for requests whose path (the target before any "?") equals `path`; unknown paths get 404.
    void SetPage(const std::string& path, Page page);
    /// The Date header of every answer; empty: none.
    void SetDate(const std::string& date);
    /// The request head (request line and headers) of the last request.
    std::string LastRequest() const;
    int RequestCount() const { return m_requests.load(); }

private:
    void Accept();
    void Serve(int fd);

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_connectionsDone;
    int m_connections = 0;
    std::map<std::string, Page> m_pages;
    std::string m_date;
    std::string m_lastRequest;
    std::thread m_acceptor;
};

/// The lookup endpoints of a healthy lookup service (service 1, service 2 and the lookup page), answering for
/// the address `ip`.
void ServeLookups(LocalWeb& web, const std::string& ip = "127.0.0.1");

}  // namespace qmesh::netpeers
