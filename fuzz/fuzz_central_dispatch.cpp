// qmesh-central's own request handling, without sockets: each input is a short session (fuzz/central_session.h)
// of requests by a logged-in administrator or agent, dispatched as the server does (the permission check, then
// the route: a reading handler on a read snapshot, a writing one in its transaction under the writer's lock) over
// a private database with a few accounts, line servers, lines, pickup codes and vouchers; with split-transfer
// part requests, closed connections, the login check and the self-service pickup in between. Checked: nothing
// crashes, the split transfers hold no more than their limit, and the parts of a transfer give back its answer.
//
// The database lives across inputs (opening one per input would cost more than the requests) and is made afresh
// every kInputsPerWorld inputs, or sooner when lines pile up, so it cannot grow without bound. A finding may
// therefore depend on earlier inputs; run the saved input alone to see whether it does.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "central/accounts.h"
#include "central/field_limits.h"
#include "central/handlers.h"
#include "central/ledger.h"
#include "central/pickup.h"
#include "central/secrets.h"
#include "central/split_transfer.h"
#include "central_session.h"
#include "fuzz_input.h"
#include "link/frames.h"
#include "support/date_time.h"

using namespace qmesh;
using namespace qmesh::central;
namespace session = qmesh::fuzz::central_session;

namespace {

constexpr int kInputsPerWorld = 500;
constexpr int64_t kMaxLines = 300;
constexpr const char* kPassword = "pw";
constexpr const char* kAddress = "198.51.100.7";

const double kStart = support::OleDateFromCivil({2025, 3, 7, 9, 5, 0});

TransferLimits SmallTransfers() {
    TransferLimits limits;
    limits.partBytes = 256;
    limits.maxPerConnection = 3;
    limits.maxBytes = 64u << 10;
    limits.maxBytesPerAccount = 32u << 10;
    return limits;
}

// One iteration of PBKDF2: the login check and the statement's password test stay cheap. Not MakeAccount, which
// would hash at full strength first on every run.
Account CheapAccount(const std::string& name, int role, double balance, double expiresAt) {
    Account account;
    account.name = name;
    account.role = role;
    account.permissions = DefaultPermissions(role);
    account.balance = balance;
    account.expiresAt = expiresAt;
    account.salt = "fuzz-salt-" + name;
    account.iterations = 1;
    account.hash = HashPassword(kPassword, account.salt, account.iterations);
    return account;
}

// The server's OLE date starts afresh with every input; the steady clock of the transfers runs on across inputs,
// as the transfers do. It moves by an hour at most: that idles every transfer already, and it cannot run over.
struct Clock {
    double now = kStart;
    SteadyTime steady = SteadyTime{} + std::chrono::hours(24);

    void Step(uint8_t flags) {
        static constexpr int64_t kSeconds[] = {0, 3600, 86400, 400 * 86400};
        const int64_t seconds = kSeconds[flags >> session::kClockShift];
        now = support::OleDateFromSeconds(support::OleDateToSeconds(now) + seconds);
        steady += std::chrono::seconds(std::min<int64_t>(seconds, 3600));
    }
};

struct Transfer {
    link::Bytes answer;
    link::Bytes frame;  // the parts fetched so far
};

// The server's state: the database with its seed, the kept listings, the password-try counts and the transfers.
struct World {
    Store store;
    ListingCache listings{1u << 20};
    LoginLimiter limiter{5, std::chrono::seconds(60)};
    SplitTransfers transfers{SmallTransfers()};
    std::map<int32_t, Transfer> started;  // by transfer id, for the reassembly check
    int32_t lastStarted = 0;
    Clock clock;
    int inputs = 0;

    bool Open();
};

bool World::Open() {
    std::string error;
    auto lock = store.Lock();
    if (!store.Open("", &error)) return false;
    Store::Transaction transaction(store);
    const double later = support::OleDateAddDays(kStart, 365);
    const double earlier = support::OleDateAddDays(kStart, -30);
    bool ok = store.PutAccount(CheapAccount("admin", kRoleAdministrator, 0.0, later)) &&
              store.PutAccount(CheapAccount("agent", kRoleAgent, 1000.0, later)) &&
              store.PutAccount(CheapAccount("poor", kRoleAgent, 0.5, later)) &&
              store.PutAccount(CheapAccount("expired", kRoleAgent, 10.0, earlier));
    Account banned = CheapAccount("banned", kRoleAgent, 10.0, later);
    banned.banned = true;
    Account blacklisted = CheapAccount("blacklisted", kRoleAgent, 10.0, later);
    blacklisted.blacklisted = true;
    ok = ok && store.PutAccount(banned) && store.PutAccount(blacklisted);

    bool added = false;
    ok = ok &&
         store.SaveServer({"127.0.0.1:18080", "node1", {"198.18.0.1", "198.18.0.2"}, 2.0, 100, 100, -1, 1080, 9191},
                          &added) &&
         store.SaveServer({"127.0.0.1:18081", "node2", {"198.18.2.1"}, 1.0, -1, -1, 10, 1080, 8080}, &added);
    auto node1 = store.FindServer("node1");
    auto node2 = store.FindServer("node2");
    if (!ok || !node1 || !node2) return false;
    ok = store.SetDomainFilter(node1->id, {"example.com", "198.51.100.1"});

    auto line = [&](int64_t server, const std::string& user, const std::string& creator, const std::string& code,
                    double expiresAt) {
        Line l;
        l.serverId = server;
        l.user = user;
        l.password = "pw" + user;
        l.enabled = code.empty();
        l.expiresAt = expiresAt;
        l.creator = creator;
        l.createdAt = earlier;
        l.project = "原神";
        l.address = "198.18.0.1/1080";
        l.pickupCode = code;
        l.remark = "备注";
        return store.InsertLine(l);
    };
    ok = ok && line(node1->id, "u1", "agent", "", later) && line(node1->id, "u2", "agent", "", earlier) &&
         line(node2->id, "a1", "admin", "", later) && line(node1->id, "b1", "agent", "CODE1", later) &&
         line(node1->id, "p1", "poor", "", later);

    auto code = [&](const std::string& text, const std::string& creator, double expiresAt, bool pickedUp,
                    const std::string& bound) {
        PickupCode c;
        c.code = text;
        c.creator = creator;
        c.codeExpiresAt = expiresAt;
        c.lineDays = 30;
        c.boundLines = bound;
        c.project = "原神";
        c.createdAt = earlier;
        c.pickedUp = pickedUp;
        c.linesCreated = 1;
        return store.InsertCode(c);
    };
    ok = ok && code("CODE1", "agent", later, false, "127.0.0.1:18080&node1|198.18.0.1:1080:b1:pwb1\r\n") &&
         code("CODE2", "admin", later, true, "") &&
         code("CODE3", "agent", earlier, false, "127.0.0.1:18080&node1|198.18.0.2:1080:gone:pw\r\n");

    auto voucher = [&](const std::string& text, const std::string& creator, bool used, bool isBanned) {
        Voucher v;
        v.code = text;
        v.creator = creator;
        v.amount = v.balance = 10.0;
        v.createdAt = earlier;
        v.used = used;
        v.banned = isBanned;
        return store.InsertVoucher(v);
    };
    ok = ok && voucher("FRESHVOUCHER", "agent", false, false) && voucher("USEDVOUCHER", "agent", true, false) &&
         voucher("BANNEDVOUCHER", "admin", false, true);
    ok = ok && store.ReplaceProjects({{"原神", "YuanShen.exe,launcher.exe"}, {"王者", "sgame.exe"}}) &&
         ChangeBalance(store, "agent", 1000.0, "充值", earlier) &&
         ChangeBalance(store, "agent", -2.0, "生成线路：node1|u1|1天", earlier);
    return ok && transaction.Commit();
}

World& TheWorld() {
    static std::unique_ptr<World> world;
    if (world && (world->inputs >= kInputsPerWorld || world->store.CountLines() > kMaxLines)) world.reset();
    if (!world) {
        world = std::make_unique<World>();
        fuzz::Require(world->Open());
    }
    ++world->inputs;
    return *world;
}

// Reads the input as the session format gives it.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_text(fuzz::Text(data, size)) {}
    bool AtEnd() const { return m_at >= m_text.size(); }
    uint8_t Byte() { return AtEnd() ? 0 : static_cast<uint8_t>(m_text[m_at++]); }
    link::Bytes Item() {
        size_t size = Byte();
        size |= size_t{Byte()} << 8;
        size = std::min({size, session::kMaxItemBytes, m_text.size() - std::min(m_at, m_text.size())});
        link::Bytes item(m_text.substr(m_at, size));
        m_at += size;
        return item;
    }
    link::ItemList Items(int count) {
        link::ItemList items;
        for (int i = 0; i < count; ++i) items.push_back(Item());
        return items;
    }

private:
    std::string_view m_text;
    size_t m_at = 0;
};

Caller CallerOf(uint8_t flags) {
    switch (flags & 3) {
        case session::kAgent:
            return {"agent", kRoleAgent, DefaultPermissions(kRoleAgent)};
        case session::kPoorAgent:
            return {"poor", kRoleAgent, DefaultPermissions(kRoleAgent)};
        default:
            return {"admin", kRoleAdministrator, DefaultPermissions(kRoleAdministrator)};
    }
}

// As CentralServer::Dispatch after the token check: the permission, then the route on the right connection.
std::optional<link::Bytes> Dispatch(World& world, protocol::Command id, const Caller& caller, bool reachable,
                                    double now, const link::ItemList& arguments) {
    if (!AlwaysPermitted(id) && !protocol::GrantsCommand(caller.permissions, protocol::Info(id).name))
        return link::Bytes("no right");
    const Route& route = RouteOf(id);
    auto reach = [reachable](const formats::ServerRecord&) { return reachable; };
    Store::ReadLease snapshot = world.store.Read();
    fuzz::Require(static_cast<bool>(snapshot));
    if (route.ReadsOnly()) {
        HandlerContext context{*snapshot, caller, now, reach, {}, &world.limiter, kAddress, &world.listings, {}};
        return RunRoute(route, context, arguments);
    }
    snapshot.Release();
    auto lock = world.store.Lock();
    world.store.ClearError();
    HandlerContext context{world.store, caller, now, reach, {}, &world.limiter, kAddress, &world.listings, {}};
    return RunRoute(route, context, arguments);
}

// As CentralServer::HandleLogin, for the known accounts only: an unknown name costs the full password hashing.
void CheckLoginOf(World& world, const link::ItemList& arguments, const Clock& clock) {
    std::string name = link::ItemText(arguments[0]);
    static const std::string kKnown[] = {"admin", "agent", "poor", "expired", "banned", "blacklisted"};
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown))
        name = kKnown[arguments[0].size() % std::size(kKnown)];
    LoginCheck check;
    {
        Store::ReadLease snapshot = world.store.Read();
        fuzz::Require(static_cast<bool>(snapshot));
        check = CheckLogin(*snapshot, world.limiter, name, link::ItemText(arguments[1]), link::ItemText(arguments[2]),
                           kAddress, clock.now, std::chrono::steady_clock::now());
    }
    if (check.result == kLoginOk) {
        auto lock = world.store.Lock();
        world.store.ClearError();
        (void)world.store.NoteLogin(name, link::ItemText(arguments[3]).substr(0, kMaxNameBytes), clock.now);
    }
}

void StartTransfer(World& world, ConnectionId connection, const std::string& account, const link::Bytes& answer,
                   const Clock& clock) {
    const link::Bytes announcement = world.transfers.Start(connection, account, answer, clock.steady);
    fuzz::Require(world.transfers.HeldBytes() <= SmallTransfers().maxBytes);
    link::ItemList items;
    if (announcement.empty()) return;
    fuzz::Require(link::ParseItems(announcement, items) && items.size() == 3);
    world.lastStarted = link::ItemInt(items[1]);
    world.started[world.lastStarted] = {answer, {}};
    // Transfers that the limits dropped stay listed here; forget the oldest beyond a few.
    while (world.started.size() > 32) world.started.erase(world.started.begin());
}

void FetchPart(World& world, ConnectionId connection, const std::string& account, const link::Bytes& idItem,
               const Clock& clock) {
    const int32_t id = idItem.empty() ? world.lastStarted : link::ItemInt(idItem);
    const auto answer = world.transfers.Next(connection, account, id, clock.steady);
    if (!answer) return;
    link::ItemList items;
    fuzz::Require(link::ParseItems(*answer, items) && items.size() == 2);
    auto it = world.started.find(id);
    if (it == world.started.end()) return;
    it->second.frame += items[0];
    if (link::ItemInt(items[1]) != 1) return;
    fuzz::Require(link::DecompressFrame(it->second.frame) == it->second.answer);
    world.started.erase(it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    Reader input(data, size);
    Clock& clock = world.clock;
    clock.now = kStart;
    for (size_t n = 0; n < session::kMaxRequests && !input.AtEnd(); ++n) {
        const uint8_t op = input.Byte() % session::kOpCount;
        const uint8_t flags = input.Byte();
        clock.Step(flags);
        const Caller caller = CallerOf(flags);
        const ConnectionId connection = 1 + ((flags >> session::kConnectionShift) & 3);
        if (op == session::kPartRequest) {
            FetchPart(world, connection, caller.account, input.Item(), clock);
        } else if (op == session::kCloseConnection) {
            world.transfers.Drop(connection);
        } else if (op == session::kPickUp) {
            const std::string code = link::ItemText(input.Item());
            auto lock = world.store.Lock();
            world.store.ClearError();
            (void)PickUpCode(world.store, code, "buyer", clock.now);
        } else {
            const auto id = static_cast<protocol::Command>(op);
            const link::ItemList arguments = input.Items(protocol::RequestArguments(id));
            if (id == protocol::Command::Login) {
                CheckLoginOf(world, arguments, clock);
                continue;
            }
            const auto answer = Dispatch(world, id, caller, flags & session::kReachable, clock.now, arguments);
            if (answer && (flags & session::kSplit)) StartTransfer(world, connection, caller.account, *answer, clock);
        }
    }
    fuzz::Require(world.transfers.HeldBytes() <= SmallTransfers().maxBytes);
    return 0;
}
