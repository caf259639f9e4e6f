/*
 * Runs real server programs as child processes for a test. Daemon forks, executes the command line
 * and probes the port until it accepts, the child exits or the time is up; Microsocks and
 * Tinyproxy choose a port, prepare arguments or a configuration file for it and leave the process
 * to Daemon. A failed start throws nothing: Ready() stays false, so callers need to check it.
 */
#include "netpeers/proxy_daemons.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace qmesh::netpeers {
namespace {

// The server under test sees each successful probe as a connection that closes without sending
// anything.
bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

}  // namespace

// The socket never listens or connects, so closing it leaves no waiting state behind and the port
// can be bound again at once.
uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The parent-death signal is tied to the thread that forks, so create a Daemon on a thread that
// lives at least as long as the child is needed.
Daemon::Daemon(const std::vector<std::string>& argv, uint16_t port) : m_port(port) {
    // Built before the fork, since allocating memory in the child of a multithreaded process can
    // hang. The pointers refer to the strings in argv, and execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        // Keeps the server's output out of the test's and gives it an input that ends at once.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (m_pid < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(m_port)) {
            m_ready = true;
            return;
        }
        int status = 0;
        // Catches a child that exits early, for example with 127 when the program is not
        // installed, without waiting the full 5 s. It is reaped here, so the pid is cleared to
        // keep Stop from signalling a process that reuses the number. After a plain timeout the
        // pid stays set and Stop still ends the child.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Daemon::~Daemon() { Stop(); }

// May be called again, or after a failed start: without a live pid it does nothing.
void Daemon::Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    // Zero means the child is still running; any other result ends the wait.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        // SIGKILL cannot be ignored, so the wait after it may block.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    m_ready = false;
}

namespace {

// An empty user name leaves out both login options, and the password is then ignored.
std::vector<std::string> MicrosocksArgs(uint16_t port, const std::string& user, const std::string& password) {
    std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
    return args;
}

}  // namespace

// Delegates because the same port must reach both the argument list and Daemon.
Microsocks::Microsocks(const std::string& user, const std::string& password)
    : Microsocks(FreeLoopbackPort(), user, password) {}

Microsocks::Microsocks(uint16_t port, const std::string& user, const std::string& password)
    : Daemon(MicrosocksArgs(port, user, password), port) {}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) : m_port(FreeLoopbackPort()) {
    m_config = TempDir() + "/qmesh_tinyproxy_" + std::to_string(::getpid()) + "_" + std::to_string(m_port) + ".conf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // tinyproxy reads it.
    std::ofstream(m_config) << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                            << "BasicAuth " << user << " " << password << "\nLogLevel Critical\n";
    // With -d tinyproxy stays in the foreground; a server that detached itself would leave Daemon
    // holding the wrong pid.
    m_daemon = std::make_unique<Daemon>(std::vector<std::string>{"tinyproxy", "-d", "-c", m_config}, m_port);
}

Tinyproxy::~Tinyproxy() {
    // The process ends before its configuration file is removed.
    m_daemon.reset();
    std::remove(m_config.c_str());
}

}  // namespace qmesh::netpeers
