// PACK framing, client and server: the decoder as a pure function over byte chunks, then both ends over
// loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/pack_client.h"
#include "link/pack_framing.h"
#include "link/pack_server.h"

namespace qmesh::link {
namespace {

using namespace std::chrono_literals;

// Only guards against hangs; nothing asserts on time.
constexpr auto kPatience = 20s;
const std::string kLoopback = "127.0.0.1";

// Builds one well-formed packet, the header for the body's size and then the body.
Bytes Packet(std::string_view body) { return PackHeader(uint32_t(body.size())) + std::string(body); }

// Writes any 32-bit word as a header, low byte first, so tests can build ones that PackHeader is
// not asked for here, such as a zero length or set flag bits. 0xFFC00003 becomes 03 00 C0 FF.
Bytes Header(uint32_t word) {
    return Bytes{char(word & 0xFF), char((word >> 8) & 0xFF), char((word >> 16) & 0xFF), char(word >> 24)};
}

// The term i * 7 repeats every 256 bytes, and i / 251 shifts it a little every 251 bytes. Byte 0
// is 0 but byte 256 is 1, so a block that is lost or put in the wrong place shows up in a
// comparison.
Bytes Pattern(size_t size) {
    Bytes bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// ---- framing ----

TEST(PackHeader, IsLittleEndianLengthWithFlagZero) {
    EXPECT_EQ(PackHeader(1), Header(1));
    // 300 is 0x12C, so the low byte 2C comes first and 01 second.
    EXPECT_EQ(PackHeader(300), Bytes("\x2C\x01\x00\x00", 4));
    // The largest body, 4194303 bytes, fills the low 22 bits of the word. The ten bits above them
    // are the flag.
    EXPECT_EQ(PackHeader(kMaxPackBody), Bytes("\xFF\xFF\x3F\x00", 4));
}

TEST(PackDecoder, CutsTheStreamWhereverTheChunksEnd) {
    const std::vector<Bytes> expected = {"a", Pattern(300), "xyz", Pattern(70000)};
    Bytes stream;
    for (const Bytes& body : expected) {
        stream += Packet(body);
    }
    // Two chunks split at every point (0 = the whole stream in one chunk).
    for (size_t split = 0; split <= stream.size(); split += (split < 400 ? 1 : 997)) {
        // A new decoder for each split keeps the runs independent. The four headers start at
        // offsets 0, 5, 309 and 316, so the single steps up to 400 split inside each of them;
        // beyond that only the long last body remains, and coarse steps are enough.
        PackDecoder decoder;
        std::vector<Bytes> bodies;
        // Feed appends to the list, so the bodies from both calls gather in one place.
        ASSERT_TRUE(decoder.Feed(std::string_view(stream).substr(0, split), bodies));
        ASSERT_TRUE(decoder.Feed(std::string_view(stream).substr(split), bodies));
        ASSERT_EQ(bodies, expected) << "split at " << split;
    }
    // One byte at a time.
    PackDecoder decoder;
    std::vector<Bytes> bodies;
    for (char byte : stream) {
        // The decoder must keep a partial header as well as a partial body between calls.
        ASSERT_TRUE(decoder.Feed(std::string_view(&byte, 1), bodies));
    }
    EXPECT_EQ(bodies, expected);
}

TEST(PackDecoder, IgnoresTheFlagBits) {
    PackDecoder decoder;
    std::vector<Bytes> bodies;
    // All ten flag bits are set here, and the length that remains is 3.
    ASSERT_TRUE(decoder.Feed(Header(0xFFC00000u | 3) + "abc", bodies));
    EXPECT_EQ(bodies, std::vector<Bytes>{"abc"});
}

TEST(PackDecoder, TakesTheLargestBodyOnlyWhenAllOfItHasCome) {
    const Bytes body = Pattern(kMaxPackBody);
    const Bytes stream = Packet(body);
    PackDecoder decoder;
    std::vector<Bytes> bodies;
    for (size_t at = 0; at < stream.size(); at += 65536) {
        // The stream is 4 + 4194303 = 4194307 bytes long. After 64 chunks 4194304 of them have
        // been fed, and even then no body may be out; the last chunk brings the missing three.
        ASSERT_TRUE(bodies.empty());
        ASSERT_TRUE(decoder.Feed(std::string_view(stream).substr(at, 65536), bodies));
    }
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(bodies[0] == body);
}

// One header that must be refused. The decoder test and both socket tests share the table below,
// so a new row is tried against all three; maxBody is the limit given to the receiving side.
struct BadHeader {
    const char* name;
    uint32_t maxBody;
    uint32_t word;
};

// In the second row the low 22 bits are still zero, so the flag does not turn it into a valid
// length. The third is refused only because of the lower limit of 16.
const BadHeader kBadHeaders[] = {
    {"zero length", kMaxPackBody, 0},
    {"zero length with flag", kMaxPackBody, 0xFFC00000u},
    {"above the maximum", 16, 17},
};

TEST(PackDecoder, RejectsZeroAndOverlongBodies) {
    for (const BadHeader& bad : kBadHeaders) {
        SCOPED_TRACE(bad.name);
        PackDecoder decoder(bad.maxBody);
        std::vector<Bytes> bodies;
        // The packet before the bad header is still delivered; the bad one fails on its fourth byte.
        const Bytes stream = Packet("ok") + Header(bad.word) + "trailing";
        // The "ok" packet takes 6 bytes, so these 9 end three bytes into the bad header, too early
        // to judge it.
        ASSERT_TRUE(decoder.Feed(std::string_view(stream).substr(0, 9), bodies));
        EXPECT_FALSE(decoder.Feed(std::string_view(stream).substr(9), bodies));
        // The failing call neither removes the body delivered before it nor adds anything from the
        // bytes after the bad header.
        EXPECT_EQ(bodies, std::vector<Bytes>{"ok"});
        EXPECT_FALSE(decoder.Feed(Packet("late"), bodies));  // stays failed
        EXPECT_EQ(bodies.size(), 1u);
    }
}

// ---- sockets ----

// What a client's or server's handlers saw, for the test thread to wait on.
class Inbox {
public:
    // Runs on the threads of the client or server. The body and its id are added under one lock,
    // so the same index in both lists belongs to the same packet.
    void Receive(PackServer::ConnectionId id, Bytes body) {
        std::lock_guard lock(m_mutex);
        m_bodies.push_back(std::move(body));
        m_ids.push_back(id);
        m_changed.notify_all();
    }
    void Closed(PackServer::ConnectionId id) {
        std::lock_guard lock(m_mutex);
        m_closed.push_back(id);
        m_changed.notify_all();
    }
    // The handlers made here and below keep a pointer to this Inbox, so it must outlive the client
    // that calls them. A client has no connection id, and 0 fills the place.
    PackClient::ReceiveHandler ClientReceiver() {
        return [this](Bytes body) { Receive(0, std::move(body)); };
    }
    PackClient::CloseHandler ClientCloser() {
        return [this] { Closed(0); };
    }

    // Waits for at least count bodies and returns false after the time limit. The condition is
    // tested under the lock before any waiting, so a body that came earlier is not missed.
    [[nodiscard]] bool WaitBodies(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_bodies.size() >= count; });
    }
    [[nodiscard]] bool WaitClosed(size_t count = 1) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_closed.size() >= count; });
    }
    // Returns a copy, because a handler may add to the list while the test looks at the result.
    std::vector<Bytes> Bodies() const {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }
    std::vector<PackServer::ConnectionId> Ids() const {
        std::lock_guard lock(m_mutex);
        return m_ids;
    }
    std::vector<PackServer::ConnectionId> ClosedIds() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_bodies;
    std::vector<PackServer::ConnectionId> m_ids;
    std::vector<PackServer::ConnectionId> m_closed;
};

// A server that echoes every body, except "bye", on which it drops the connection.
class EchoServer {
public:
    explicit EchoServer(uint32_t maxBody = kMaxPackBody)
        : m_server(
              [this](PackServer::ConnectionId id, Bytes body) {
                  m_inbox.Receive(id, body);  // before answering, so the test sees it once the client has
                  if (body == "bye") {
                      // This calls back into the server from inside its own receive handler, so
                      // Disconnect and Send must both work from there.
                      m_server.Disconnect(id);
                  } else {
                      m_server.Send(id, body);
                  }
              },
              [this](PackServer::ConnectionId id) { m_inbox.Closed(id); }, maxBody) {
        std::string error;
        // A fatal ASSERT cannot be used in a constructor, so a failed Listen is only recorded
        // here. Port 0 lets the system choose a free port, which Port() then tells the clients.
        EXPECT_TRUE(m_server.Listen(kLoopback, 0, &error)) << error;
    }
    uint16_t Port() const { return m_server.Port(); }
    PackServer& Server() { return m_server; }
    Inbox& Seen() { return m_inbox; }

private:
    Inbox m_inbox;  // declared first: outlives the server's threads
    PackServer m_server;
};

// A plain socket for the side whose bytes a test must control.
class RawSocket {
public:
    // Takes over the descriptor and closes it at the end. -1 means there is none yet, which is
    // also what a failed Accept hands in.
    explicit RawSocket(int fd = -1) : m_fd(fd) {}
    ~RawSocket() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice.
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    // Listens on an ephemeral loopback port.
    uint16_t Listen() {
        // Binding to port 0 makes the system pick the port, so getsockname has to read it back.
        // The result 0 means failure.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return 0;
        }
        return ntohs(address.sin_port);
    }
    // Polling first puts a limit on the wait, so a client that does not come gives -1 and no hang.
    // The caller owns the returned descriptor.
    int Accept() const {
        pollfd wait{m_fd, POLLIN, 0};
        return ::poll(&wait, 1, int(std::chrono::milliseconds(kPatience).count())) == 1
                   ? ::accept(m_fd, nullptr, nullptr)
                   : -1;
    }
    bool Connect(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = Loopback(port);
        return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the whole test program. A partial write counts as failure, which suits the short texts
    // sent here.
    bool Write(std::string_view bytes) const {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // True when the peer closes (reading and dropping whatever comes first).
    bool WaitEndOfStream() const {
        char chunk[4096];
        for (;;) {
            // The time limit applies to each wait and starts again whenever data comes.
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, int(std::chrono::milliseconds(kPatience).count())) != 1) {
                return false;
            }
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            // 0 is an orderly end and a negative result an error such as a reset. Both count as
            // closed, since a peer that closes with unread bytes left may reset the connection.
            if (got <= 0) {
                return true;
            }
        }
    }

private:
    int m_fd;
};

TEST(PackLink, EchoesSmallAndLargestBodies) {
    EchoServer echo;
    // The inbox stands before the client here and in the tests below, so that the client is
    // destroyed first and its handlers cannot reach a dead inbox.
    Inbox inbox;
    PackClient client(inbox.ClientReceiver(), inbox.ClientCloser());
    ASSERT_TRUE(client.Start(kLoopback, echo.Port()));
    EXPECT_TRUE(client.HasStarted());

    const Bytes large = Pattern(kMaxPackBody);
    ASSERT_TRUE(client.Send("hello"));
    ASSERT_TRUE(client.Send(large));
    ASSERT_TRUE(inbox.WaitBodies(2));
    // One connection keeps the order of its packets, so the replies can be checked by index.
    const std::vector<Bytes> bodies = inbox.Bodies();
    EXPECT_EQ(bodies[0], "hello");
    EXPECT_TRUE(bodies[1] == large);  // no 4 MB dump on failure

    // An empty body would need the zero length that receivers refuse, and one byte above the
    // maximum does not fit into the 22 length bits. Both are refused without harm to the
    // connection.
    EXPECT_FALSE(client.Send(""));
    EXPECT_FALSE(client.Send(Bytes(kMaxPackBody + 1, 'x')));
    // The only connection so far has id 1, so 99 belongs to nobody.
    EXPECT_FALSE(echo.Server().Send(99, "nobody"));
    client.Stop();
    EXPECT_FALSE(client.HasStarted());
    EXPECT_FALSE(client.Send("after stop"));
}

TEST(PackLink, ConcurrentSendersKeepPacketsWhole) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    EchoServer echo;
    Inbox inbox;
    PackClient client(inbox.ClientReceiver(), inbox.ClientCloser());
    ASSERT_TRUE(client.Start(kLoopback, echo.Port()));
    // The threads' packets arrive in no fixed order, so what was sent and what came back are
    // compared as multisets. The prefix of thread and packet number makes each body unique.
    std::multiset<Bytes> sent;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            // Sizes across the socket buffer, so that writes are partial and would interleave without the lock.
            sent.insert(std::to_string(t) + ":" + std::to_string(i) + Pattern(size_t(i) * 5000));
        }
    }
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&client, t] {
            for (int i = 0; i < kPerThread; ++i) {
                EXPECT_TRUE(client.Send(std::to_string(t) + ":" + std::to_string(i) + Pattern(size_t(i) * 5000)));
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    // 4 threads with 50 packets each make 200 bodies, the longest of them with a pattern of 245000
    // bytes.
    ASSERT_TRUE(inbox.WaitBodies(sent.size()));
    const std::vector<Bytes> bodies = inbox.Bodies();
    // Equality rules out lost, doubled and mixed packets in one check.
    EXPECT_TRUE(std::multiset<Bytes>(bodies.begin(), bodies.end()) == sent);
    EXPECT_TRUE(inbox.ClosedIds().empty());
}

TEST(PackLink, ServesManyClientsWithIdsFromOne) {
    constexpr size_t kClients = 8;
    EchoServer echo;
    // The handlers hold the address of their Inbox. The unique_ptr keeps that address fixed while
    // the vector grows.
    std::vector<std::unique_ptr<Inbox>> inboxes;
    std::vector<std::unique_ptr<PackClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
        inboxes.push_back(std::make_unique<Inbox>());
        clients.push_back(std::make_unique<PackClient>(inboxes[i]->ClientReceiver(), inboxes[i]->ClientCloser()));
        ASSERT_TRUE(clients[i]->Start(kLoopback, echo.Port()));
    }
    for (size_t i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->Send("client " + std::to_string(i)));
    }
    for (size_t i = 0; i < kClients; ++i) {
        ASSERT_TRUE(inboxes[i]->WaitBodies(1));
        EXPECT_EQ(inboxes[i]->Bodies(), std::vector<Bytes>{"client " + std::to_string(i)});
    }
    // The order of the ids depends on whose packet arrived first, so only the set of them is
    // certain.
    const std::vector<PackServer::ConnectionId> ids = echo.Seen().Ids();
    EXPECT_EQ(std::set(ids.begin(), ids.end()), (std::set<PackServer::ConnectionId>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Stopping the server closes every client once, and the server reports every connection closed.
    echo.Server().Stop();
    for (size_t i = 0; i < kClients; ++i) {
        // A client notices the closing on its own thread, so the test has to wait for it.
        ASSERT_TRUE(inboxes[i]->WaitClosed());
        EXPECT_FALSE(clients[i]->HasStarted());
    }
    // No wait is needed here: when Stop returns, the close handler has run for each connection.
    EXPECT_EQ(echo.Seen().ClosedIds().size(), kClients);
}

TEST(PackLink, RefusedConnectFailsAtOnce) {
    uint16_t port = 0;
    {
        // The inner block closes the probe before Start is called, which leaves the port without a
        // listener.
        RawSocket probe;  // a port that was free a moment ago and has no listener now
        port = probe.Listen();
        ASSERT_NE(port, 0);
    }
    Inbox inbox;
    PackClient client(inbox.ClientReceiver(), inbox.ClientCloser());
    // A long time-out: a refusal must not wait for it (the test would stall visibly).
    EXPECT_FALSE(client.Start(kLoopback, port, 60000));
    EXPECT_FALSE(client.HasStarted());
    EXPECT_FALSE(client.Send("x"));
    // Stopping a client that never connected must not call the close handler.
    client.Stop();
    EXPECT_TRUE(inbox.ClosedIds().empty());  // no connection, no close

    std::string error;
    // The server gets no handlers because Listen fails on the invalid address and no connection
    // can come.
    PackServer server(nullptr, nullptr);
    EXPECT_FALSE(server.Listen("256.1.1.1", 0, &error));
    EXPECT_FALSE(error.empty());
}

TEST(PackLink, CloseHandlerRunsOnceWhenTheServerDropsTheClient) {
    EchoServer echo;
    Inbox inbox;
    PackClient client(inbox.ClientReceiver(), inbox.ClientCloser());
    ASSERT_TRUE(client.Start(kLoopback, echo.Port()));
    ASSERT_TRUE(client.Send("bye"));
    ASSERT_TRUE(inbox.WaitClosed());
    // The client must already count as stopped once the close handler has run, without a call to
    // Stop.
    EXPECT_FALSE(client.HasStarted());
    EXPECT_FALSE(client.Send("anyone?"));
    // The server reports the same closing from its own side, so it needs a wait of its own.
    ASSERT_TRUE(echo.Seen().WaitClosed());
    EXPECT_EQ(echo.Seen().ClosedIds(), std::vector<PackServer::ConnectionId>{1});

    client.Stop();  // after the loss: no second call
    client.Stop();
    EXPECT_EQ(inbox.ClosedIds().size(), 1u);
}

TEST(PackLink, ClientClosesOnABadHeader) {
    for (const BadHeader& bad : kBadHeaders) {
        SCOPED_TRACE(bad.name);
        RawSocket listener;
        const uint16_t port = listener.Listen();
        ASSERT_NE(port, 0);
        Inbox inbox;
        // The limit goes to the client, as the receiving side; without it the row with length 17
        // would be an acceptable header.
        PackClient client(inbox.ClientReceiver(), inbox.ClientCloser(), bad.maxBody);
        ASSERT_TRUE(client.Start(kLoopback, port));
        RawSocket peer(listener.Accept());
        ASSERT_TRUE(peer.Write(Packet("ok") + Header(bad.word) + "trailing"));
        ASSERT_TRUE(inbox.WaitClosed());
        // The packet ahead of the bad header is delivered, and nothing after it is.
        EXPECT_EQ(inbox.Bodies(), std::vector<Bytes>{"ok"});
        EXPECT_FALSE(client.HasStarted());
        // The client has to close the socket by itself, since the test has not called Stop.
        EXPECT_TRUE(peer.WaitEndOfStream());
    }
}

TEST(PackLink, ServerDropsAConnectionWithABadHeader) {
    for (const BadHeader& bad : kBadHeaders) {
        SCOPED_TRACE(bad.name);
        // Here the server is the receiving side and gets the limit.
        EchoServer echo(bad.maxBody);
        RawSocket peer;
        ASSERT_TRUE(peer.Connect(echo.Port()));
        ASSERT_TRUE(peer.Write(Packet("ok") + Header(bad.word) + "trailing"));
        ASSERT_TRUE(echo.Seen().WaitClosed());
        EXPECT_EQ(echo.Seen().Bodies(), std::vector<Bytes>{"ok"});
        EXPECT_TRUE(peer.WaitEndOfStream());  // after the echo of "ok"
    }
}

TEST(PackLink, ASendToAPeerThatStopsReadingGivesUpAndCloses) {
    RawSocket listener;
    const uint16_t port = listener.Listen();
    ASSERT_NE(port, 0);
    Inbox inbox;
    PackClient client(inbox.ClientReceiver(), inbox.ClientCloser());
    ASSERT_TRUE(client.Start(kLoopback, port));
    RawSocket peer(listener.Accept());  // accepted, never read
    // At about 4 MiB each, the 256 sends below would come to about 1 GiB, far more than socket
    // buffers hold, so one of them must fail.
    const Bytes body = Pattern(kMaxPackBody);
    bool sent = true;
    for (int i = 0; i < 256 && sent; ++i) {  // the socket buffers fill after a few packets
        sent = client.Send(body, 200);
    }
    EXPECT_FALSE(sent);
    // A send that gives up may have written part of its packet. The peer would then take the next
    // header for body bytes, so the connection cannot be used further and is closed.
    ASSERT_TRUE(inbox.WaitClosed());
    EXPECT_FALSE(client.HasStarted());
}

TEST(PackLink, StopInsideTheReceiveHandler) {
    EchoServer echo;
    Inbox inbox;
    // The handler needs the client, which does not exist yet when the lambda is made. The pointer
    // is set before Start, so it is valid by the time a body can arrive.
    PackClient* self = nullptr;
    PackClient client(
        [&](Bytes body) {
            // This Stop runs on the client's own receiving thread, which cannot wait for itself to
            // end. HasStarted must still be false as soon as the call returns.
            self->Stop();
            EXPECT_FALSE(self->HasStarted());
            EXPECT_FALSE(self->Start(kLoopback, echo.Port()));  // not from its own thread
            // Recording after Stop shows that the body in hand stays valid, although no later one
            // is delivered.
            inbox.Receive(0, std::move(body));
        },
        inbox.ClientCloser());
    self = &client;
    ASSERT_TRUE(client.Start(kLoopback, echo.Port()));
    ASSERT_TRUE(client.Send("one"));
    // May or may not get through before the stop (the echo of "one" may have stopped the client already, and
    // then the send is refused); never delivered after it.
    (void)client.Send("two");
    ASSERT_TRUE(inbox.WaitClosed());
    EXPECT_EQ(inbox.Bodies(), std::vector<Bytes>{"one"});
    EXPECT_FALSE(client.HasStarted());
    // The second Stop, now from the test thread, must not bring a second close call.
    client.Stop();
    EXPECT_EQ(inbox.ClosedIds().size(), 1u);
}

TEST(PackLink, StartsAgainAfterStopAndAfterLoss) {
    EchoServer echo;
    Inbox inbox;
    PackClient client(inbox.ClientReceiver(), inbox.ClientCloser());
    ASSERT_TRUE(client.Start(kLoopback, echo.Port()));
    EXPECT_FALSE(client.Start(kLoopback, echo.Port()));  // already started
    // The refused second Start must leave the running connection intact, which this echo proves.
    ASSERT_TRUE(client.Send("first"));
    // Without this wait, Stop could cut off the echo of "first" and the final list would lack it.
    ASSERT_TRUE(inbox.WaitBodies(1));
    client.Stop();  // the close handler has run when Stop returns
    EXPECT_EQ(inbox.ClosedIds().size(), 1u);

    ASSERT_TRUE(client.Start(kLoopback, echo.Port()));
    ASSERT_TRUE(client.Send("second"));
    // The inbox is not cleared between connections, so the counts for bodies and closings run on.
    ASSERT_TRUE(inbox.WaitBodies(2));
    ASSERT_TRUE(client.Send("bye"));  // the server drops this connection
    // The first closing came from Stop, the second from the server's drop.
    ASSERT_TRUE(inbox.WaitClosed(2));

    // After a loss the client can start again without a Stop in between.
    ASSERT_TRUE(client.Start(kLoopback, echo.Port()));
    ASSERT_TRUE(client.Send("third"));
    ASSERT_TRUE(inbox.WaitBodies(3));
    EXPECT_EQ(inbox.Bodies(), (std::vector<Bytes>{"first", "second", "third"}));
    // Ids are not used again: "first" came on connection 1, "second" and "bye" on 2, and "third"
    // on 3, so the list is 1, 2, 2, 3.
    const std::vector<PackServer::ConnectionId> ids = echo.Seen().Ids();
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids.back(), 3u);
}

}  // namespace
}  // namespace qmesh::link
