// Large answers in parts, unreadable requests, fault switches and many clients at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "central/demo_seed.h"
#include "central_fixture.h"
#include "link/pack_client.h"
#include "formats/line_listing.h"

namespace qmesh::central::testing {
namespace {

class RobustnessTest : public CentralFixture {};

TEST_F(RobustnessTest, LargeListingComesInParts) {
    // Both limits are far below the size of a 400-line listing, so the answer must be split. They
    // are set before StartServer, so the server starts with them.
    m_options.splitThreshold = 2000;
    m_options.splitPartBytes = 1000;
    StartServer();
    {
        // The store stays locked only inside this block; the lock is gone before the first request
        // goes out.
        auto lock = m_server->GetStore().Lock();
        std::string error;
        ASSERT_TRUE(SeedLines(m_server->GetStore(), 400, kNow, &error)) << error;
    }
    auto admin = LoggedIn("admin");
    // The request is built by hand for Raw, which returns the announcement itself. Send, used
    // further down, returns the joined listing instead.
    ItemList request{link::TextItem(protocol::Info(Command::GetLines).name), link::TextItem(""),
                     admin->link.LoginToken()};
    ItemList announced = List(Raw(*admin, request));
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(link::ItemText(announced[0]), "协议_分包传输");
    EXPECT_GT(link::ItemInt(announced[2]), 1);  // the number of parts

    // Another account cannot fetch the parts of this transfer.
    auto agent = LoggedIn("agent");
    // A part request repeats the announcement's three items and adds a token. The agent's token is
    // a valid login, so the empty answer comes from the transfer belonging to someone else, not
    // from a lost login.
    ItemList part{announced[0], announced[1], announced[2], agent->link.LoginToken()};
    EXPECT_TRUE(Raw(*agent, part).empty());

    // The joined bytes are still one compressed GBK frame, so they are inflated first, then
    // converted, then parsed. Finding all 400 records shows that no part was lost.
    Bytes listing = link::DecompressFrame(Send(*admin, Command::GetLines, {link::TextItem("")}));
    EXPECT_EQ(formats::ParseLineListing(support::GbkToUtf8(listing)).size(), 400u);
}

TEST_F(RobustnessTest, UnreadableRequestsAreRefusedWithoutHarm) {
    // These three are declared before the client, so they outlive it: its callback refers to them
    // until it is stopped.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> answers;
    link::PackClient raw(
        [&](Bytes body) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(body));
            arrived.notify_all();
        },
        [] {});
    ASSERT_TRUE(raw.Start("127.0.0.1", m_server->Port()));
    // Wraps a payload as tag, id and payload. The id 7 has no meaning of its own; each answer must
    // bring it back.
    auto sync = [&](const Bytes& payload) {
        return link::SerializeItems({link::TextItem("<同步消息>"), link::IntItem(7), payload});
    };
    auto sealed = [&](const ItemList& items) { return link::SealEnvelope(link::SerializeItems(items), m_options.key); };
    // The bodies fail one layer further in each time: no item list, a list that is no sync
    // message, an envelope that does not open, an envelope without a list inside, and then
    // readable requests the server cannot carry out.
    const std::vector<Bytes> bodies = {
        "\x01\x02\x03 not an item list",                                                 // dropped
        link::SerializeItems({link::TextItem("hello")}),                                 // dropped
        sync("garbage that is no envelope"),                                             // empty answer
        sync(link::SealEnvelope("not a list", m_options.key)),                           // empty answer
        sync(sealed({link::TextItem("通讯_不存在的命令"), Bytes()})),                    // unknown command
        sync(sealed({link::TextItem(protocol::Info(Command::AddLine).name), Bytes()})),  // too few items
        sync(sealed({link::TextItem("协议_分包传输"), link::IntItem(99), link::IntItem(1), Bytes("x")})),
    };
    for (const auto& body : bodies) ASSERT_TRUE(raw.Send(body));
    {
        std::unique_lock lock(mutex);
        // Seven bodies less the two dropped ones leave five answers. The predicate also covers
        // answers that arrived before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() >= 5; }));
    }
    for (const auto& answer : answers) {
        ItemList items;
        ASSERT_TRUE(link::ParseItems(answer, items));
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(link::ItemInt(items[1]), 7);
        Bytes payload = link::OpenEnvelope(items[2], m_options.key);
        // An empty answer, or the lapsed login for the part request with an unknown token.
        EXPECT_TRUE(payload.empty() || payload == LoginLost());
    }
    EXPECT_GE(m_server->RejectedCount(), 6u);
    raw.Stop();

    // A header announcing an empty body is a framing error: the server drops the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_server->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a receive timeout, a server that kept the connection open would block the test for
    // good. With it, recv gives -1 on a timeout and 0 on a close, so the two can be told apart.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The length is given as a number because the text consists of zero bytes and would count as
    // empty.
    ASSERT_EQ(::send(fd, "\0\0\0\0", 4, 0), 4);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the server, not timed out
    ::close(fd);

    // After all the refused input, an ordinary login and a balance request must still work.
    auto client = LoggedIn("agent");
    EXPECT_EQ(link::ItemReal(Send(*client, Command::GetBalance)), 100.0);
}

TEST_F(RobustnessTest, FaultSwitches) {
    auto client = LoggedIn("agent");
    Faults& faults = m_server->GetFaults();

    // The balance serves as the probe throughout, since reading it changes nothing. The short wait
    // of 300 keeps the dropped answer from costing the full default wait.
    faults.DropNextAnswers(1);
    EXPECT_TRUE(Send(*client, Command::GetBalance, {}, 300).empty());
    EXPECT_EQ(link::ItemReal(Send(*client, Command::GetBalance)), 100.0);
    faults.CloseOnNextRequests(1);
    EXPECT_TRUE(Send(*client, Command::GetBalance).empty());
    EXPECT_EQ(link::ItemReal(Send(*client, Command::GetBalance)), 100.0);  // reconnects, same token

    // This switch takes no count, so Reset removes the delay before the next check.
    faults.SetAnswerDelay(std::chrono::milliseconds(20));
    EXPECT_EQ(link::ItemReal(Send(*client, Command::GetBalance)), 100.0);
    faults.Reset();

    // Just the answer claims that the login lapsed. The session itself stays valid: the balance
    // requests further down succeed without another login.
    faults.LapseNextAnswers(1);
    EXPECT_TRUE(Send(*client, Command::GetBalance).empty());  // no re-login handler here
    EXPECT_TRUE(client->WaitForNotice(link::NoticeKind::LoginLost));

    EXPECT_EQ(m_server->PushNotice("用户绑定线路变更", "agent"), 1);
    EXPECT_TRUE(client->WaitForNotice(link::NoticeKind::BoundLinesChanged));

    m_server->DisconnectAll();
    // The first request may still meet the closing socket; by the second the client has reconnected.
    (void)Send(*client, Command::GetBalance);
    EXPECT_EQ(link::ItemReal(Send(*client, Command::GetBalance)), 100.0);
    // A write whose answer is dropped is stored all the same: the same user name is taken afterwards.
    faults.DropNextAnswers(1);
    // The items are written out here, not left to the AddLine helper, so that the request can go
    // through Send with a short wait. Node and user name match the AddLine call that follows.
    const ItemList line{link::TextItem("node1"), link::TextItem("dropped"), link::TextItem("pw"), link::IntItem(1),
                        link::IntItem(10), link::TextItem(""), link::TextItem("原神"), link::TextItem("198.18.0.1/1080"),
                        link::BoolItem(false), link::TextItem(""), link::BoolItem(false), link::TextItem("-1"),
                        link::TextItem("-1"), link::TextItem("-1")};
    EXPECT_TRUE(Send(*client, Command::AddLine, line, 300).empty());
    EXPECT_EQ(AddLine(*client, "node1", "dropped"), static_cast<int32_t>(protocol::AddLineCode::UserExists));
}

TEST_F(RobustnessTest, ManyClientsAtOnce) {
    constexpr int kClients = 8;
    // Each account gets its own balance, 10 for c0 up to 17 for c7, so an answer delivered to the
    // wrong client shows up as a wrong number.
    for (int i = 0; i < kClients; ++i) AddAccount("c" + std::to_string(i), kRoleAgent, 10.0 + i);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(LoggedIn("c" + std::to_string(i)));
    // Each thread writes only its own element and the vector never grows, so no lock is needed.
    // The counts are read after every thread has been joined.
    std::vector<int> correct(kClients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k)
                correct[i] += link::ItemReal(Send(*clients[i], Command::GetBalance)) == 10.0 + i ? 1 : 0;
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(correct[i], 20) << i;
}

}  // namespace
}  // namespace qmesh::central::testing
