// qmeshctl as its own process against a hostile peer on loopback: an answer that inflates without end fails
// with its reason, prints nothing on stdout, and costs the process a bounded amount of memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol/catalogue.h"
#include "testpeer/test_peer.h"
#include "testpeer/zero_bomb.h"

namespace qmesh::testing {
namespace {

using namespace std::chrono_literals;
using testpeer::Request;
using testpeer::TestPeer;

struct Finished {
    int status = -1;      // the exit status, or -1 when it did not exit by itself
    long peakRssKiB = 0;  // the child's own peak resident size
    std::string out, err;
};

std::string ReadAll(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Runs qmeshctl with `args` after the connection options, its output in files; killed after a minute.
Finished RunQmeshctl(uint16_t port, const std::vector<std::string>& args) {
    const std::string folder = ::testing::TempDir();
    const std::string config = folder + "empty.ini", out = folder + "ctl.out", err = folder + "ctl.err";
    std::ofstream(config).flush();
    std::vector<std::string> all = {
        QMESHCTL_BINARY, "--config", config,       "--server", "127.0.0.1:" + std::to_string(port),
        "--user",        "op",       "--password", "pw"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Finished finished;
    int status = 0;
    rusage usage{};
    for (auto deadline = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(10ms)) {
        if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
            finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
    }
    finished.peakRssKiB = usage.ru_maxrss;
    finished.out = ReadAll(out);
    finished.err = ReadAll(err);
    return finished;
}

TEST(QmeshctlProcess, ANestedCompressionBombFailsWithItsReasonInBoundedMemory) {
    // The listing frame states 2^30-1 bytes and would inflate to as many zeros; sealed, it is a few KiB.
    const link::Bytes bomb = testpeer::ZeroFrame((1u << 30) - 1, (1u << 30) - 1);
    struct Case {
        const char* command;
        bool split;  // the bomb comes as a split answer, one more layer around it
    };
    for (const Case& c : {Case{"lines", false}, Case{"lines-export", false}, Case{"lines", true}}) {
        TestPeer peer;
        peer.SetScript([&](TestPeer& p, const Request& r) {
            const std::string name = link::ItemText(r.items[0]);
            if (name == protocol::Info(protocol::Command::Login).name)
                p.AnswerItems(r, {link::IntItem(1), link::IntItem(1), "token", link::TextItem("all")});
            else if (c.split)
                p.AnswerSplit(r, bomb, 256 << 10);
            else
                p.Answer(r, bomb);
        });
        const Finished f = RunQmeshctl(peer.Port(), {c.command});
        const std::string what = std::string(c.command) + (c.split ? " (split)" : "");
        EXPECT_EQ(f.status, 1) << what << ": " << f.err;
        EXPECT_EQ(f.out, "") << what;
        EXPECT_NE(f.err.find("larger than 512 MiB"), std::string::npos) << what << ": " << f.err;
        // Far below what the stated length would take: nothing is reserved for it, nothing inflates past the limit.
        EXPECT_LT(f.peakRssKiB, 256 * 1024) << what;
        std::printf("%s: peak RSS %ld KiB\n", what.c_str(), f.peakRssKiB);
        peer.Stop();
    }
}

}  // namespace
}  // namespace qmesh::testing
