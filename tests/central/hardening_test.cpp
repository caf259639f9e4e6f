// The server under attack and under load: request limits against inflate and item-count bombs, connection caps,
// idle and non-reading clients, limits on stored values, the log, the login back-off, private database files.
#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "central/demo_seed.h"
#include "central/log_limiter.h"
#include "central_fixture.h"
#include "raw_peer.h"

namespace qmesh::central::testing {
namespace {

using namespace std::chrono_literals;

// Peak resident memory of this process in KiB, and its reset to the current size.
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A compression frame that states `stated` bytes and inflates to `zeros` zero bytes.
Bytes InflateBomb(int32_t stated, size_t zeros) {
    Bytes frame(8, '\0');
    const uint32_t magic = link::kCompressMagic;
    std::memcpy(frame.data(), &magic, 4);
    std::memcpy(frame.data() + 4, &stated, 4);
    z_stream zs{};
    deflateInit(&zs, Z_BEST_COMPRESSION);
    const std::string chunk(1 << 20, '\0');
    Bytes out(64 << 10, '\0');
    for (size_t left = zeros;;) {
        const size_t take = std::min(left, chunk.size());
        left -= take;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        zs.avail_in = static_cast<uInt>(take);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&zs, flush);
            frame.append(out.data(), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
        if (rc == Z_STREAM_END) break;
    }
    deflateEnd(&zs);
    return frame;
}

Bytes SyncBody(const Bytes& payload) {
    return link::SerializeItems({link::TextItem(protocol::kSyncTag), link::IntItem(1), payload});
}

ItemList LoginRequest(const std::string& name, const std::string& password) {
    return {link::TextItem(protocol::Info(Command::Login).name),
            link::TextItem(name),
            link::TextItem(password),
            link::TextItem("2.1.5"),
            link::TextItem("00:11:22:33:44:55"),
            link::IntItem(1)};
}

class HardeningTest : public CentralFixture {
protected:
    // Logs a raw peer in; the token, or empty when the login failed.
    Bytes RawLogin(RawPeer& peer, const std::string& name, const std::string& password = kPassword) {
        if (!peer.SendRequest(LoginRequest(name, password), m_options.key)) return {};
        auto answer = peer.ReadAnswer(m_options.key);
        ItemList items = answer ? List(*answer) : ItemList{};
        return items.size() == 4 && link::ItemInt(items[0]) == 1 ? items[2] : Bytes();
    }
    int32_t RawLoginResult(RawPeer& peer, const std::string& name, const std::string& password) {
        if (!peer.SendRequest(LoginRequest(name, password), m_options.key)) return 0;
        auto answer = peer.ReadAnswer(m_options.key);
        ItemList items = answer ? List(*answer) : ItemList{};
        return items.size() == 4 ? link::ItemInt(items[0]) : 0;
    }
    // Waits up to 5 s for the server's count of open connections to fall to `count`.
    bool WaitForConnections(size_t count) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(20ms))
            if (m_server->ConnectionCount() <= count) return true;
        return false;
    }
};

TEST_F(HardeningTest, BombsCostTheirConnectionAndLittleMemory) {
    // Inflate bombs before any login and without the key: the frame states 2^30-1 bytes. Item-count bomb (sent
    // logged in, since before the login nothing that large is opened): a well-sealed list that claims a million
    // items.
    const Bytes inflateBomb = SyncBody(InflateBomb((1 << 30) - 1, 60u << 20));
    ASSERT_LT(inflateBomb.size(), size_t{64} << 10);  // fits the limit of a packet before the login
    Bytes countBomb = link::SerializeItems({link::TextItem("x")});
    countBomb.resize(12 + 4 * 1'000'000, '\0');
    const int32_t claimed = 1'000'000;
    std::memcpy(countBomb.data() + 8, &claimed, 4);
    const Bytes countBombBody = SyncBody(link::SealEnvelope(countBomb, m_options.key));
    ASSERT_LT(countBombBody.size(), size_t{64} << 10);

    ResetPeakRss();
    const long before = PeakRssKb();
    std::vector<std::unique_ptr<RawPeer>> bombers;
    for (int i = 0; i < 4; ++i) bombers.push_back(std::make_unique<RawPeer>(m_server->Port()));
    ASSERT_FALSE(RawLogin(*bombers[3], "admin").empty());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(bombers[i]->SendPacket(inflateBomb));
    ASSERT_TRUE(bombers[3]->SendPacket(countBombBody));
    for (auto& bomber : bombers) EXPECT_TRUE(bomber->WaitClosed(5s));
    // The whole process (server and test) grew by no more than a few requests' worth.
    const long growth = PeakRssKb() - before;
    RecordProperty("peak_growth_kib", std::to_string(growth));
    EXPECT_LT(growth, 48 * 1024) << "peak grew from " << before << " KiB";

    // Before the login a request is no larger than a login: a password of almost 4 MiB is not even looked at.
    RawPeer stranger(m_server->Port());
    ASSERT_TRUE(stranger.SendRequest(LoginRequest("agent", std::string((4 << 20) - 4096, 'p')), m_options.key));
    auto refused = stranger.ReadAnswer(m_options.key);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, LoginLost());
    EXPECT_FALSE(RawLogin(stranger, "agent").empty());  // and then logs in as anyone would

    // Logged in, a frame that states little but inflates to far more is refused alone, without closing.
    auto agent = LoggedIn("agent");
    RawPeer peer(m_server->Port());
    ASSERT_FALSE(RawLogin(peer, "other").empty());
    ASSERT_TRUE(peer.SendPacket(SyncBody(InflateBomb(4 << 20, 256u << 20))));
    auto answer = peer.ReadAnswer(m_options.key);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->empty());
    EXPECT_EQ(link::ItemReal(Send(*agent, Command::GetBalance)), 100.0);
}

TEST_F(HardeningTest, StoredValuesHaveLimits) {
    auto admin = LoggedIn("admin");
    auto agent = LoggedIn("agent");
    ASSERT_EQ(AddLine(*agent, "node1", "u1"), 1);
    const Bytes huge(100'000, 'x');
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto line = [&](const Bytes& remark, const Bytes& user) {
        return ItemList{link::TextItem("node1"), user,
                        link::TextItem("pw"),    link::IntItem(1),
                        link::IntItem(10),       remark,
                        link::TextItem("原神"),  link::TextItem("198.18.0.1/1080"),
                        link::BoolItem(false),   link::TextItem(""),
                        link::BoolItem(false),   link::TextItem("-1"),
                        link::TextItem("-1"),    link::TextItem("-1")};
    };
    auto code = [&](int lines, int protocol) {
        return ItemList{link::TextItem("CODE9"), link::IntItem(30),    link::IntItem(7),       link::TextItem("a"),
                        link::TextItem("原神"),  link::IntItem(lines), link::IntItem(protocol)};
    };
    auto server = [&](double price) {
        return ItemList{link::TextItem("node9"),      link::TextItem("127.0.0.1:8080"),
                        link::TextItem("198.18.9.1"), link::RealItem(price),
                        link::TextItem("100"),        link::TextItem("-1"),
                        link::TextItem("-1"),         link::TextItem("1080"),
                        link::TextItem("9191")};
    };
    auto chinese = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "中";
        return link::TextItem(text);
    };
    const Bytes voucherRefused =
        link::SerializeItems({link::TextItem("生成卡密返回"), link::IntItem(-3), link::TextItem("")});
    struct Case {
        const char* what;
        Client* client;
        Command command;
        ItemList arguments;
        Bytes refused;  // the command's own error answer
    };
    const std::vector<Case> cases = {
        {"oversized remark", agent.get(), Command::AddLine, line(huge, link::TextItem("u2")), link::IntItem(-5)},
        {"oversized user", agent.get(), Command::AddLine, line(Bytes(), Bytes(200, 'u')), link::IntItem(-5)},
        {"oversized remark change",
         agent.get(),
         Command::ChangeLine,
         {link::TextItem("node1"), link::TextItem("u1"), link::IntItem(0), huge, link::TextItem("*—*")},
         link::BoolItem(false)},
        {"protocol 99", agent.get(), Command::AddPickupCode, code(1, 99), link::IntItem(-3)},
        {"2^31-1 lines", agent.get(), Command::AddPickupCode, code(INT32_MAX, 1), link::IntItem(-3)},
        {"NaN price", admin.get(), Command::SaveServer, server(nan), link::IntItem(-3)},
        {"price 1e308", admin.get(), Command::SaveServer, server(1e308), link::IntItem(-3)},
        {"infinite price", admin.get(), Command::SaveServer, server(INFINITY), link::IntItem(-3)},
        {"NaN voucher", agent.get(), Command::CreateVoucher, {link::RealItem(nan), link::TextItem("")}, voucherRefused},
        {"oversized voucher remark", agent.get(), Command::CreateVoucher, {link::RealItem(1.0), huge}, voucherRefused},
        // Texts are stored only when they are GBK, and measured in the GBK bytes the wire carries.
        {"257 Chinese characters of remark", agent.get(), Command::AddLine, line(chinese(257), link::TextItem("u3")),
         link::IntItem(-5)},
        {"GB18030 four-byte remark", agent.get(), Command::AddLine,
         line(Bytes("\x81\x30\x81\x30"), link::TextItem("u4")), link::IntItem(-5)},
        {"user of bytes that are no GBK", agent.get(), Command::AddLine, line(Bytes(), Bytes("u\xFF\xFE")),
         link::IntItem(-5)},
        {"GB18030 project",
         agent.get(),
         Command::ChangeLine,
         {link::TextItem("node1"), link::TextItem("u1"), link::IntItem(0), link::TextItem("*—*"),
          Bytes("\x95\x32\x82\x36")},
         link::BoolItem(false)},
    };
    for (const auto& c : cases) EXPECT_EQ(Send(*c.client, c.command, c.arguments), c.refused) << c.what;
    EXPECT_EQ(link::ItemInt(Send(*agent, Command::AddLine, line(chinese(256), link::TextItem("u5")))), 1)
        << "256 Chinese characters are 512 bytes of GBK";
    auto lock = m_server->GetStore().Lock();
    EXPECT_EQ(m_server->GetStore().CountLines(), 2);
    EXPECT_FALSE(m_server->GetStore().FindCode("CODE9"));
    EXPECT_FALSE(m_server->GetStore().FindServer("node9"));
}

TEST_F(HardeningTest, LoggedValuesAreEscapedAndCut) {
    SetLogLevel(LogLevel::Info);
    ::testing::internal::CaptureStderr();
    auto client = Connect();
    EXPECT_EQ(Login(*client, "x\nlogin of admin (version 2.1.5): result 1"), -2);
    EXPECT_EQ(Login(*client, std::string(60'000, 'n')), -2);
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetLogLevel(LogLevel::Warning);
    EXPECT_NE(log.find("x\\x0Alogin of admin"), std::string::npos) << log;
    std::istringstream lines(log);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) << "forged line: " << line;
        EXPECT_LT(line.size(), 400u);
    }
    EXPECT_GE(count, 2u);
}

TEST_F(HardeningTest, JunkFromOneAddressWritesAFewLinesOnly) {
    SetLogLevel(LogLevel::Info);
    ::testing::internal::CaptureStderr();
    RawPeer junk(m_server->Port(), "127.0.0.2");
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(junk.SendPacket("x"));
    RawPeer other(m_server->Port(), "127.0.0.3");
    ASSERT_TRUE(other.SendPacket("y"));
    auto rejected = [&](uint64_t count) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(5ms))
            if (m_server->RejectedCount() >= count) return true;
        return false;
    };
    ASSERT_TRUE(rejected(2001));
    std::this_thread::sleep_for(1100ms);  // the next line of the junk's address opens a new second
    ASSERT_TRUE(junk.SendPacket("x"));
    ASSERT_TRUE(rejected(2002));
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetLogLevel(LogLevel::Warning);
    size_t unreadable = 0, suppressed = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        unreadable += line.find("unreadable request") != std::string::npos ? 1 : 0;
        suppressed += line.find("1995 more lines about 127.0.0.2 suppressed") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(suppressed, 1u) << log;
    EXPECT_EQ(unreadable, 7u) << log;  // five of the junk's first second, the other address's, the junk's next
}

TEST(LogLimiterTest, AllAddressesTogetherWriteAFewHundredLinesASecond) {
    SetLogLevel(LogLevel::Info);
    ::testing::internal::CaptureStderr();
    LogLimiter limiter(5, 4096, 200);
    const auto start = LogLimiter::Clock::now();
    for (int i = 0; i < 1000; ++i) limiter.Write(LogLevel::Info, "10.0.0." + std::to_string(i), "junk", start);
    limiter.Write(LogLevel::Info, "10.0.0.1", "later", start + 1100ms);
    const std::string log = ::testing::internal::GetCapturedStderr();
    SetLogLevel(LogLevel::Warning);
    size_t junk = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) junk += line.find(" junk") != std::string::npos ? 1 : 0;
    EXPECT_EQ(junk, 200u);
    EXPECT_NE(log.find("800 lines about clients suppressed"), std::string::npos) << log;
    EXPECT_NE(log.find("later"), std::string::npos);
}

TEST_F(HardeningTest, APacketMustBeWholeWithinItsDeadline) {
    m_options.packetDeadline = 300ms;
    StartServer();
    RawPeer slow(m_server->Port());
    ASSERT_FALSE(RawLogin(slow, "agent").empty());
    const Bytes start = link::PackHeader(100000) + std::string(1000, 'x');
    ASSERT_EQ(::send(slow.Fd(), start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
    EXPECT_TRUE(slow.WaitClosed(5s));
    // A logged-in connection between packets may idle.
    RawPeer quiet(m_server->Port());
    ASSERT_FALSE(RawLogin(quiet, "other").empty());
    EXPECT_FALSE(quiet.WaitClosed(800ms));
}

TEST_F(HardeningTest, UnderAnOutsideWriteLockLoginsAndReadsAnswerAndWritesFailInTheBusyTime) {
    char folder[] = "/tmp/qmesh-central-lock-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string path = std::string(folder) + "/central.db";
    m_options.dbPath = path;
    m_options.busyTimeout = 3s;
    StartServer();
    std::vector<std::unique_ptr<Client>> writers;
    for (int i = 0; i < 4; ++i) {
        AddAccount("writer" + std::to_string(i), kRoleAgent, 100.0);
        writers.push_back(LoggedIn("writer" + std::to_string(i)));
    }
    // Another process holds the file's write lock, as sqlite3 with BEGIN IMMEDIATE does.
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &outside), SQLITE_OK);
    sqlite3_busy_timeout(outside, 5000);  // the writers' last-login records may be going in
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<int> answered{0};
    std::vector<int32_t> results(writers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writers.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = AddLine(*writers[i], "node1", "locked" + std::to_string(i));
            ++answered;
        });
    std::this_thread::sleep_for(300ms);  // the writers wait for the lock now
    auto reader = Connect();
    EXPECT_EQ(Login(*reader, "agent"), 1);
    EXPECT_EQ(link::ItemReal(Send(*reader, Command::GetBalance)), 100.0);
    EXPECT_FALSE(link::DecompressFrame(Send(*reader, Command::GetServers, {link::BoolItem(true)})).empty());
    EXPECT_EQ(answered.load(), 0);  // answered before any of the writers, which wait out the busy time
    for (auto& thread : threads) thread.join();
    for (int32_t result : results) EXPECT_EQ(result, static_cast<int32_t>(protocol::AddLineCode::UnknownError));
    ASSERT_EQ(sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outside);
    EXPECT_EQ(AddLine(*writers[0], "node1", "unlocked"), 1);
    m_server->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(HardeningTest, WrongLoginsFromOneAddressDoNotLockTheOwnerOut) {
    RawPeer attacker(m_server->Port(), "127.0.0.2");
    ASSERT_TRUE(attacker.Connected());
    for (int i = 0; i < m_options.loginLimit; ++i) EXPECT_EQ(RawLoginResult(attacker, "admin", "guess"), -3);
    EXPECT_EQ(RawLoginResult(attacker, "admin", "guess"), -9);    // backs off
    EXPECT_EQ(RawLoginResult(attacker, "admin", kPassword), -9);  // whatever it sends meanwhile
    EXPECT_EQ(RawLoginResult(attacker, "nobody", "guess"), -2);   // unknown names: their own result, same work
    auto owner = Connect();
    EXPECT_EQ(Login(*owner, "admin"), 1);  // from 127.0.0.1
}

TEST_F(HardeningTest, WrongStatementPasswordsBackOffLikeLogins) {
    auto agent = LoggedIn("agent");
    auto statement = [&](Client& client, const std::string& password) {
        ItemList answer =
            List(Send(client, Command::GetStatement, {link::TextItem("agent"), link::TextItem(password)}));
        return answer.size() == 2 ? link::ItemInt(answer[0]) : 0;
    };
    for (int i = 0; i < m_options.loginLimit; ++i) EXPECT_EQ(statement(*agent, "guess"), -3);
    EXPECT_EQ(statement(*agent, kPassword), -3);  // backing off: not even checked
    // The same login from another address is not affected.
    RawPeer elsewhere(m_server->Port(), "127.0.0.2");
    ASSERT_TRUE(elsewhere.SendRequest({link::TextItem(protocol::Info(Command::GetStatement).name),
                                       link::TextItem("agent"), link::TextItem(kPassword), agent->link.LoginToken()},
                                      m_options.key));
    auto answer = elsewhere.ReadAnswer(m_options.key);
    ASSERT_TRUE(answer.has_value());
    ItemList items = List(*answer);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(link::ItemInt(items[0]), 1);
}

TEST_F(HardeningTest, AtTheCapsStrangersAndOneAccountsFloodMakeRoomForOperators) {
    m_options.maxConnections = 4;  // logged-in connections; up to 16 more may be logging in
    m_options.maxConnectionsPerAddress = 2;
    m_options.maxConnectionsPerAccount = 2;
    StartServer();
    auto balanceWith = [](const Bytes& token) {
        return ItemList{link::TextItem(protocol::Info(Command::GetBalance).name), Bytes(), token};
    };
    // Per address only strangers count: the logged-in agent does not, and the oldest stranger makes room.
    RawPeer agent(m_server->Port(), "127.0.0.1");
    const Bytes agentToken = RawLogin(agent, "agent");
    ASSERT_FALSE(agentToken.empty());
    RawPeer first(m_server->Port(), "127.0.0.1");
    RawPeer second(m_server->Port(), "127.0.0.1");
    RawPeer third(m_server->Port(), "127.0.0.1");
    EXPECT_TRUE(first.WaitClosed(5s));
    EXPECT_FALSE(RawLogin(third, "other").empty());

    // One account's token on more connections than its cap: its oldest go, its newest work.
    std::vector<std::unique_ptr<RawPeer>> reused;
    for (int i = 0; i < 3; ++i) {
        reused.push_back(std::make_unique<RawPeer>(m_server->Port(), "127.0.0.2"));
        ASSERT_TRUE(reused.back()->SendRequest(balanceWith(agentToken), m_options.key));
        ASSERT_TRUE(reused.back()->ReadAnswer(m_options.key));
    }
    EXPECT_TRUE(agent.WaitClosed(5s));
    EXPECT_TRUE(reused[0]->WaitClosed(5s));
    ASSERT_TRUE(reused[2]->SendRequest(balanceWith(agentToken), m_options.key));
    EXPECT_TRUE(reused[2]->ReadAnswer(m_options.key));

    // Every logged-in place taken (agent 2, other 1, and other once more): the administrator's login comes in
    // above the cap and costs the account that holds the most (agent or other, 2 each) one connection.
    RawPeer otherAgain(m_server->Port(), "127.0.0.3");
    ASSERT_FALSE(RawLogin(otherAgain, "other").empty());
    RawPeer admin(m_server->Port(), "127.0.0.1");
    const Bytes adminToken = RawLogin(admin, "admin");
    ASSERT_FALSE(adminToken.empty());
    ASSERT_TRUE(admin.SendRequest(balanceWith(adminToken), m_options.key));
    EXPECT_TRUE(admin.ReadAnswer(m_options.key));
    EXPECT_TRUE(reused[1]->WaitClosed(5s));  // agent's oldest (agent comes first of the two holding the most)
    EXPECT_TRUE(WaitForConnections(4));
    // A login of an account that holds as many as any other does not take a place at the full table.
    RawPeer late(m_server->Port(), "127.0.0.4");
    (void)RawLoginResult(late, "agent", kPassword);
    EXPECT_TRUE(late.WaitClosed(5s));
    ASSERT_TRUE(admin.SendRequest(balanceWith(adminToken), m_options.key));
    EXPECT_TRUE(admin.ReadAnswer(m_options.key));
}

TEST_F(HardeningTest, StrangersHaveAFixedTimeToLogIn) {
    m_options.loginDeadline = 500ms;
    m_options.idleBeforeLogin = 30s;
    StartServer();
    // A byte now and then of a packet that never ends keeps no connection open past the deadline.
    RawPeer trickle(m_server->Port());
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    const Bytes header = link::PackHeader(60000);
    for (size_t i = 0; i < header.size() + 100 && !closed; ++i) {
        const char byte = i < header.size() ? header[i] : 'x';
        ::send(trickle.Fd(), &byte, 1, MSG_NOSIGNAL);
        closed = trickle.WaitClosed(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // One that logs in within it stays.
    RawPeer prompt(m_server->Port());
    ASSERT_FALSE(RawLogin(prompt, "agent").empty());
    EXPECT_FALSE(prompt.WaitClosed(800ms));
}

TEST_F(HardeningTest, IdleAndNonReadingClientsAreDropped) {
    m_options.idleBeforeLogin = 300ms;
    m_options.idleAfterLogin = 60s;
    m_options.sendTimeout = 300ms;
    m_options.sendBufferBytes = 4096;
    StartServer();
    {
        auto lock = m_server->GetStore().Lock();
        std::string error;
        ASSERT_TRUE(SeedLines(m_server->GetStore(), 20000, kNow, &error)) << error;
    }
    RawPeer loggedIn(m_server->Port());
    const Bytes token = RawLogin(loggedIn, "agent");
    ASSERT_FALSE(token.empty());
    RawPeer idle(m_server->Port());
    EXPECT_TRUE(idle.WaitClosed(5s));  // never logged in
    const ItemList balance{link::TextItem(protocol::Info(Command::GetBalance).name), Bytes(), token};
    ASSERT_TRUE(loggedIn.SendRequest(balance, m_options.key));  // idle as long, but logged in: still served
    auto answer = loggedIn.ReadAnswer(m_options.key);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(link::ItemReal(*answer), 100.0);

    // A client that asks for a large listing and never reads it.
    RawPeer stuck(m_server->Port(), "", 4096);
    const Bytes adminToken = RawLogin(stuck, "admin");
    ASSERT_FALSE(adminToken.empty());
    ASSERT_TRUE(stuck.SendRequest(
        {link::TextItem(protocol::Info(Command::GetLines).name), link::TextItem(""), adminToken}, m_options.key));
    ASSERT_TRUE(stuck.WaitForData(30s));  // the listing is on its way (asked before the login below displaced it)
    auto admin = Connect();
    EXPECT_EQ(Login(*admin, "admin"), 1);  // the same account logs in again at once; the notice waits in the queue
    EXPECT_TRUE(WaitForConnections(2));    // the stuck one goes; the agent and the new admin stay
    EXPECT_EQ(link::ItemReal(Send(*admin, Command::GetBalance)), 0.0);
}

TEST_F(HardeningTest, DatabaseFilesAreTheOwnersAlone) {
    char dir[] = "/tmp/qmesh-central-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_options.dbPath = std::string(dir) + "/central.db";
    StartServer();
    auto agent = LoggedIn("agent");
    ASSERT_EQ(AddLine(*agent, "node1", "u1"), 1);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        ASSERT_EQ(::stat((m_options.dbPath + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
    m_server->Stop();
    m_server.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((m_options.dbPath + suffix).c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace qmesh::central::testing
