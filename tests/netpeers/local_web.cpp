/*
 * Answers one HTTP request per connection from a map of pages, each connection on its own detached
 * thread. The acceptor counts a connection before starting its thread, and the destructor waits
 * for the count to return to zero, so these threads do not outlive the members they use. Pages,
 * date and last request share one mutex with that count; Serve copies what it needs and sends
 * without the lock.
 */
#include "netpeers/local_web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/text.h"

namespace qmesh::netpeers {
namespace {

// Applies to each wait for more bytes, not to the whole head.
constexpr int kReadWaitMs = 5000;
constexpr size_t kMaxRequestHead = 64 * 1024;

// Other codes get a filler phrase, such as "302 Status"; the number carries the meaning.
std::string Reason(int status) { return status == 200 ? "OK" : status == 404 ? "Not Found" : "Status"; }

}  // namespace

LocalWeb::LocalWeb() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 256) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("LocalWeb: cannot listen on loopback");
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

// The acceptor is joined first, so the count can only fall while the wait runs. A client that
// connected but sends nothing can hold this up for kReadWaitMs.
LocalWeb::~LocalWeb() {
    m_stopping = true;
    m_acceptor.join();
    ::close(m_listener);
    std::unique_lock lock(m_mutex);
    m_connectionsDone.wait(lock, [this] { return m_connections == 0; });
}

// The path is appended as it stands, so it needs its leading "/".
std::string LocalWeb::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// Replaces an earlier page of the same path; an answer already being built keeps its own copy of
// the old one.
void LocalWeb::SetPage(const std::string& path, Page page) {
    std::lock_guard lock(m_mutex);
    m_pages[path] = std::move(page);
}

void LocalWeb::SetDate(const std::string& date) {
    std::lock_guard lock(m_mutex);
    m_date = date;
}

// Returns a copy, as serving threads may overwrite the member at any time. Empty until a first
// head has arrived in full.
std::string LocalWeb::LastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_lastRequest;
}

void LocalWeb::Accept() {
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            // Counted here rather than in the new thread; otherwise the destructor could see zero
            // while a thread is about to start.
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        std::thread([this, fd] {
            Serve(fd);
            ::close(fd);
            // Notifying under the lock keeps the waiting destructor from going on, and destroying
            // the condition variable, before the call is over.
            std::lock_guard lock(m_mutex);
            if (--m_connections == 0) m_connectionsDone.notify_all();
        }).detach();
    }
}

void LocalWeb::Serve(int fd) {
    std::string head;
    char buffer[4096];
    // The whole head is searched after each read because the blank line may be split, for example
    // "\r\n\r" in one read and "\n" in the next.
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kReadWaitMs) != 1) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // An early end, an error or an oversized head closes the connection without an answer and
        // without counting a request.
        if (n <= 0 || head.size() + static_cast<size_t>(n) > kMaxRequestHead) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    // The 4 keeps the blank line itself; body bytes that came along are cut off.
    head.resize(head.find("\r\n\r\n") + 4);
    // Counted, like the last request is stored, before anything is sent, so a client holding its
    // answer finds both up to date.
    ++m_requests;
    const size_t firstBlank = head.find(' ');
    // For "GET /json/?a=1 HTTP/1.1" the blanks are at 3 and 14, so the target is the 10 characters
    // from 4 on and the path becomes "/json/".
    const size_t secondBlank = head.find(' ', firstBlank + 1);
    const std::string method = head.substr(0, firstBlank);
    std::string target = head.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    if (target.starts_with("http://")) target = target.substr(target.find('/', 7));  // through an http proxy
    const std::string path = target.substr(0, target.find('?'));
    Page page{"not found", "", 404};
    std::string date;
    {
        std::lock_guard lock(m_mutex);
        m_lastRequest = head;
        if (auto it = m_pages.find(path); it != m_pages.end()) page = it->second;
        date = m_date;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(page.status) + " " + Reason(page.status) + "\r\n";
    if (!date.empty()) answer += "Date: " + date + "\r\n";
    // The length counts bytes, not characters. The last "\r\n" closes the head, which is why each
    // extra header line must bring its own ending. A HEAD answer states the same length as GET but
    // leaves the body out.
    answer += "Content-Length: " + std::to_string(page.body.size()) + "\r\nConnection: close\r\n" + page.headers + "\r\n";
    if (method != "HEAD") answer += page.body;
    std::string_view rest = answer;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    pollfd p{fd, POLLIN, 0};
    // Waits at most one second for the client to close or send more, then lets the caller close
    // the socket.
    if (::poll(&p, 1, 1000) == 1) ::recv(fd, buffer, sizeof buffer, 0);
}

// The address appears under "query" in /json/ and under "ip" in the other two. It is inserted
// unescaped, so it must hold no quotes or backslashes.
void ServeLookups(LocalWeb& web, const std::string& ip) {
    web.SetPage("/getip/", {"{\"ip\":\"" + ip + "\",\"country\":\"中国\",\"region\":\"广东\",\"city\":\"深圳\","
                            "\"as\":\"AS4134 电信\"}",
                            "Content-Type: application/json; charset=utf-8\r\n"});
    web.SetPage("/json/", {"{\"status\":\"success\",\"country\":\"中国\",\"regionName\":\"浙江\",\"city\":\"杭州\","
                           "\"query\":\"" + ip + "\"}",
                           "Content-Type: application/json; charset=utf-8\r\n"});
    // The lookup page is written in GBK and declares no charset in a meta tag.
    web.SetPage("/ipJson.jsp", {support::Utf8ToGbk("if(window.IPCallBack) {IPCallBack({\"ip\":\"" + ip +
                                                   "\",\"pro\":\"广东省\",\"addr\":\"广东省深圳市 电信\"});}"),
                                "Content-Type: text/html; charset=GBK\r\n"});
}

}  // namespace qmesh::netpeers
