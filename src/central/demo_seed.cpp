/*
 * Fills a store with a demo data set, or with many plain lines for benchmarks. Seeder does the
 * demo work in a fixed order: servers first, because lines and codes pick from them, then lines,
 * codes and vouchers, which charge agents by queueing statement entries in memory, and last the
 * statement, which sorts those entries and works out the balances. Its picks share one generator,
 * so adding or moving a draw changes the picks after it. SeedDemo wraps the run in one
 * transaction; SeedLines calls it first when there is no server, then writes in a transaction of
 * its own.
 */
#include "central/demo_seed.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "central/accounts.h"
#include "central/ledger.h"
#include "central/secrets.h"
#include "central/vouchers.h"
#include "formats/bound_lines.h"
#include "protocol/line_type.h"
#include "support/date_time.h"

namespace qmesh::central {
namespace {

// The demo set draws from this seed and the benchmark lines from the next number, so the two
// follow different sequences.
constexpr uint32_t kSeed = 20250307;
// The plans below give 456 entry IPs, which with six projects makes 2736 possible sales; a count
// above that would be cut down to it.
constexpr int kDemoLines = 2600;
// Must cover the dearest single charge, since Charge recharges just once: a line at 3.0 a day for
// 90 days costs 270.
constexpr double kRecharge = 5000.0;

struct ServerPlan {
    const char* node;
    int managePort;
    double price;
    int up, down, connections;
    int segments;  // /24 segments the entry IPs are spread over
    // At most 253, the number of hosts from 2 to 254; SeedServers would never finish looking for
    // more.
    int perSegment;
};

// Entry IPs come from 198.18.0.0/15, a range set aside for benchmarks: realistic-looking, never routed.
constexpr ServerPlan kServers[] = {
    {"华东-上海01", 18081, 1.5, 200, 200, -1, 4, 16}, {"华东-杭州02", 18082, 1.2, 100, 100, 50, 3, 20},
    {"华南-广州01", 18083, 2.0, -1, -1, -1, 5, 14},   {"华南-深圳02", 18084, 1.8, 300, 300, 100, 4, 18},
    {"华北-北京03", 18085, 0.8, 100, 100, -1, 2, 24}, {"西南-成都01", 18086, 1.0, 150, 150, 80, 3, 18},
    {"华中-武汉02", 18087, 2.5, -1, -1, 200, 4, 12},  {"香港-HK01", 18088, 3.0, 500, 500, -1, 2, 20},
};

const formats::ProjectEntry kProjects[] = {
    {"王者荣耀", "SGame.exe,WeGame.exe"},
    {"和平精英", "PUBG.exe,GameLoop.exe"},
    {"英雄联盟", "League of Legends.exe,Client.exe"},
    {"原神", "YuanShen.exe"},
    {"梦幻西游", "mhxy.exe,my.exe"},
    {"穿越火线", "crossfire.exe"},
};

const char* const kRemarks[] = {"", "", "", "批量生成", "测试线路", "老客户", "客户A", "工作室", "月付", "续费"};
// Repeats weigh the draw: 30 stands three times among nine values, so about a third of the lines
// last 30 days.
constexpr int kLineDays[] = {1, 3, 7, 15, 30, 30, 30, 60, 90};

struct DemoAccount {
    std::string_view name;
    int role;
    int validDays;  // from now; negative: expired
    bool banned = false;
    bool blacklisted = false;
};

const DemoAccount kAccounts[] = {
    {kDemoAdministrator, kRoleAdministrator, 3650},
    {kDemoAgent, kRoleAgent, 365},
    {"agent02", kRoleAgent, 180},
    {"agent03", kRoleAgent, 365, true},
    {"agent04", kRoleAgent, -10},
    {"agent05", kRoleAgent, 365, false, true},
};

// Holds what the steps share: the servers read back, the user names given out, each agent's
// working balance and the queued statement entries. The store is kept by reference and must
// outlive the object. A step returns false at its first failed write.
class Seeder {
public:
    Seeder(Store& store, double now) : m_store(store), m_now(now), m_random(kSeed) {}

    // Both ends are included, hence the size minus one wherever an index is drawn; low must not
    // exceed high.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    template <typename T, size_t N>
    const T& PickFrom(const T (&items)[N]) {
        return items[static_cast<size_t>(Pick(0, static_cast<int>(N) - 1))];
    }

    std::string Text(int length, std::string_view alphabet) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text.push_back(alphabet[static_cast<size_t>(Pick(0, int(alphabet.size()) - 1))]);
        return text;
    }

    bool SeedServers(int* entryIps) {
        // Runs on across the plans, so no two of them share a segment: the first takes 198.18.0 to
        // 198.18.3, the second starts at 198.18.4.
        int segmentBase = 0;
        for (const auto& plan : kServers) {
            formats::ServerRecord r;
            r.nodeName = plan.node;
            r.manageAddress = "127.0.0.1:" + std::to_string(plan.managePort);
            r.pricePerDay = plan.price;
            r.upKbps = plan.up;
            r.downKbps = plan.down;
            r.maxConnections = plan.connections;
            r.socks5Port = 1080;
            r.httpPort = 9191;
            for (int s = 0; s < plan.segments; ++s) {
                const int segment = segmentBase++;
                // The set drops repeated draws, so the loop goes on until there are enough
                // different hosts, and yields them in rising order.
                std::set<int> hosts;
                while (static_cast<int>(hosts.size()) < plan.perSegment) hosts.insert(Pick(2, 254));
                for (int host : hosts)
                    r.entryIps.push_back("198." + std::to_string(18 + segment / 256) + "." +
                                         std::to_string(segment % 256) + "." + std::to_string(host));
            }
            *entryIps += static_cast<int>(r.entryIps.size());
            bool added = false;
            if (!m_store.SaveServer(r, &added)) return false;
        }
        // Read back because lines refer to a server by its id, which is not set on the record
        // above. Servers stored earlier come along too.
        for (auto& server : m_store.ListServers()) m_servers.push_back(std::move(server));
        return true;
    }

    // A user name not yet taken on the server.
    std::string NewUser(int64_t serverId) {
        // The alphabets leave out i, l, o, 0 and 1, which are easily confused. The insert fails
        // for a name already given out on this server and the loop draws again; two servers may
        // share a name.
        for (;;) {
            std::string user = Text(1, "abcdefghjkmnpqrstuvwxyz") + Text(7, "abcdefghjkmnpqrstuvwxyz23456789");
            if (m_users.insert({serverId, user}).second) return user;
        }
    }

    // Builds a line without storing it or charging for it, which is left to the callers. The user
    // name counts as taken from here on, even if the line is never stored.
    Line MakeLine(const LineServer& server, const std::string& ip, const std::string& project,
                  const std::string& creator, double createdAt, int days) {
        Line line;
        line.serverId = server.id;
        line.user = NewUser(server.id);
        line.password = Text(8, kAlphanumeric);
        // Seven draws in ten give 1, the rest 2. Set before the address, whose port depends on it.
        line.protocol = Pick(1, 10) <= 7 ? 1 : 2;
        line.enabled = true;
        line.maxConnections = server.record.maxConnections;
        line.upKbps = server.record.upKbps;
        line.downKbps = server.record.downKbps;
        line.createdAt = createdAt;
        line.expiresAt = support::OleDateAddDays(createdAt, days);
        line.creator = creator;
        line.project = project;
        line.address =
            ip + "/" + std::to_string(line.protocol == protocol::WireValue(protocol::LineType::Socks5) ? server.record.socks5Port : server.record.httpPort);
        line.remark = PickFrom(kRemarks);
        return line;
    }

    // A moment within the last `days` days, to the second.
    double Past(int days) {
        const int64_t seconds = support::OleDateToSeconds(m_now) - Pick(0, days * 86400);
        return support::OleDateFromSeconds(seconds);
    }

    // Charges an agent for a line created at `at`, recharging first when the balance would not cover it.
    bool Charge(const std::string& account, double cost, double at, const std::string& description) {
        // An account seen for the first time starts at 0, so its first charge brings a recharge: a
        // cost of 45 queues 0 to 5000, then 5000 to 4955.
        double& balance = m_balances[account];
        if (balance < cost) {
            // Dated one second before the charge, a day having 86400 seconds, so that sorting by
            // time puts the money in before it is spent.
            m_events.push_back(
                {account, at - 1.0 / 86400, balance, kRecharge, balance + kRecharge, "成功", "在线充值"});
            balance += kRecharge;
        }
        // The before and after amounts are provisional: codes and vouchers are charged after the
        // lines but can carry earlier dates, so WriteStatement works both out again.
        m_events.push_back({account, at, balance, -cost, balance - cost, "成功", description});
        balance -= cost;
        return true;
    }

    std::string Creator() {
        // Six in ten go to the administrator, three to agent01 and one to agent02.
        const int roll = Pick(1, 10);
        return std::string(roll <= 6 ? kDemoAdministrator : roll <= 9 ? kDemoAgent : "agent02");
    }

    bool SeedLines(int count, int* made) {
        // One sale per IP and project, as the console's preview keeps it.
        std::vector<std::tuple<size_t, std::string, size_t>> pairs;  // server index, ip, project index
        for (size_t s = 0; s < m_servers.size(); ++s)
            for (const auto& ip : m_servers[s].record.entryIps)
                for (size_t p = 0; p < std::size(kProjects); ++p) pairs.emplace_back(s, ip, p);
        // Shuffled before the cut, so that the sales left out are spread over the servers instead
        // of all coming from the last one.
        std::shuffle(pairs.begin(), pairs.end(), m_random);
        pairs.resize(std::min(pairs.size(), static_cast<size_t>(count)));
        // Created in time order, so the statement reads naturally.
        std::vector<double> times;
        for (size_t i = 0; i < pairs.size(); ++i) times.push_back(Past(90));
        std::sort(times.begin(), times.end());
        for (size_t i = 0; i < pairs.size(); ++i) {
            const auto& [s, ip, p] = pairs[i];
            const LineServer& server = m_servers[s];
            const int days = PickFrom(kLineDays);
            Line line = MakeLine(server, ip, kProjects[p].name, Creator(), times[i], days);
            // The administrator is not charged and so gets no statement entry. An agent pays price
            // times days, for example 1.5 * 30 = 45.
            if (line.creator != kDemoAdministrator &&
                !Charge(line.creator, server.record.pricePerDay * days, line.createdAt,
                        "生成线路：" + server.record.nodeName + "|" + line.user + "|" + std::to_string(days) + "天"))
                return false;
            if (!m_store.InsertLine(line)) return false;
            ++*made;
        }
        return true;
    }

    // Stores 24 codes with their lines. The state follows i % 4 and the creator i % 3, so each
    // state gets six codes, two of them the agent's.
    bool SeedCodes(int* codes, int* lines) {
        for (int i = 0; i < 24; ++i) {
            PickupCode code;
            code.code = Text(18, kAlphanumeric);
            code.creator = i % 3 == 0 ? std::string(kDemoAgent) : std::string(kDemoAdministrator);
            code.createdAt = Past(40);
            code.codeExpiresAt = support::OleDateAddDays(code.createdAt, Pick(0, 1) ? 30 : 7);
            code.lineDays = PickFrom(kLineDays);
            code.project = PickFrom(kProjects).name;
            code.protocol = Pick(1, 2);
            const int state = i % 4;  // 0 waiting, 1 picked up, 2 expired unpicked, 3 picked up with a line missing
            // Bends the drawn expiry to the state: an expired code ended one to ten days ago, and
            // a code in another state that has run out is moved to five days from now. One made 20
            // days ago for 7 days would otherwise have ended 13 days ago.
            if (state == 2) code.codeExpiresAt = support::OleDateAddDays(m_now, -Pick(1, 10));
            if (state != 2 && code.codeExpiresAt < m_now) code.codeExpiresAt = support::OleDateAddDays(m_now, 5);
            const LineServer& server = m_servers[static_cast<size_t>(Pick(0, int(m_servers.size()) - 1))];
            std::vector<formats::BoundLine> bound;
            const int count = Pick(1, 5);
            for (int k = 0; k < count; ++k) {
                const std::string& ip =
                    server.record
                        .entryIps[static_cast<size_t>(Pick(0, static_cast<int>(server.record.entryIps.size()) - 1))];
                Line line = MakeLine(server, ip, code.project, code.creator, code.createdAt, code.lineDays);
                // The lines of a code share its protocol, so this replaces the one MakeLine drew,
                // and the address is rebuilt to get the matching port.
                line.protocol = code.protocol;
                line.address =
                    ip + "/" + std::to_string(code.protocol == protocol::WireValue(protocol::LineType::Socks5) ? server.record.socks5Port : server.record.httpPort);
                line.pickupCode = code.code;
                // Lines wait switched off until pickup; states 1 and 3 switch them on below.
                line.enabled = false;
                const auto port = line.address.substr(line.address.find('/') + 1);
                // Must come before the break, so that in state 3 the code lists one line more than
                // is stored. That line is not charged either, and with a count of 1 no line is
                // created at all.
                bound.push_back({formats::ServerEntry(server.record), ip, port, line.user, line.password});
                if (state == 3 && k == count - 1) break;  // listed in the code, never created
                if (code.creator != kDemoAdministrator &&
                    !Charge(code.creator, server.record.pricePerDay * code.lineDays, code.createdAt,
                            "生成线路：" + server.record.nodeName + "|" + line.user + "|" +
                                std::to_string(code.lineDays) + "天"))
                    return false;
                if (state == 1 || state == 3) {
                    // The line's days run from the pickup, half a day after the code was made, and
                    // not from its creation as MakeLine had it.
                    line.enabled = true;
                    line.expiresAt = support::OleDateAddDays(code.createdAt + 0.5, code.lineDays);
                }
                if (!m_store.InsertLine(line)) return false;
                ++*lines;
            }
            code.boundLines = formats::BuildBoundLinesText(bound);
            code.linesCreated = state == 3 ? count - 1 : count;
            if (state == 1 || state == 3) {
                code.pickedUp = true;
                code.pickedUpAt = code.createdAt + 0.5;
                code.pickedUpBy = "buyer" + std::to_string(Pick(1000, 9999));
                code.pickupFailed = state == 3;
                if (code.pickupFailed) code.pickupNote = "1 条绑定线路不存在";
            }
            if (!m_store.InsertCode(code)) return false;
            ++*codes;
        }
        return true;
    }

    // Vouchers with i % 4 == 1 are used; those are odd numbers, so they belong to the agent.
    // Numbers 3, 10, 17 and 24 are banned, which makes 17 both used and banned.
    bool SeedVouchers(int* made) {
        constexpr double kAmounts[] = {10, 20, 50, 100, 12.5};
        for (int i = 0; i < 30; ++i) {
            Voucher v;
            v.code = NewVoucherText();
            v.creator = i % 2 ? std::string(kDemoAgent) : std::string(kDemoAdministrator);
            v.amount = v.balance = PickFrom(kAmounts);
            v.remark = i % 5 == 0 ? "活动赠送" : "代理批发";
            v.createdAt = Past(60);
            v.used = i % 4 == 1;
            v.banned = i % 7 == 3;
            if (v.used) {
                v.usedAt = v.createdAt + 1;
                v.usedBy = "buyer" + std::to_string(Pick(1000, 9999));
            }
            // An agent pays the full amount of a voucher on creating it.
            if (v.creator != kDemoAdministrator && !Charge(v.creator, v.amount, v.createdAt, "生成卡密：" + v.remark))
                return false;
            if (!m_store.InsertVoucher(v)) return false;
            ++*made;
        }
        return true;
    }

    // Writes the statement in time order and sets each agent's balance to where it ends.
    bool WriteStatement(int* entries) {
        // Agents start the demo with enough money to try everything.
        for (auto& [account, balance] : m_balances) {
            if (balance >= 1000.0) continue;
            // Dated one hour before now. The two zeros are filled in by the loop below, like the
            // amounts of the other entries.
            m_events.push_back({account, m_now - 1.0 / 24, 0, kRecharge, 0, "成功", "在线充值"});
            balance += kRecharge;
        }
        // Stable, so entries of the same moment keep the order in which they were queued.
        std::stable_sort(m_events.begin(), m_events.end(),
                         [](const StatementEntry& a, const StatementEntry& b) { return a.time < b.time; });
        std::map<std::string, double> running;
        for (auto& e : m_events) {
            // Each account starts at 0 and the after of one entry is the before of its next, so
            // the statement has no gaps whatever order the charges were made in.
            e.before = running[e.account];
            e.after = RoundAmount(e.before + e.change);
            running[e.account] = e.after;
            if (!m_store.AppendStatement(e)) return false;
            ++*entries;
        }
        // The stored balance is the rounded running total, not the working one in m_balances.
        // Accounts without entries keep what SeedDemo gave them, such as the administrator's
        // 100000.
        for (const auto& [account, balance] : running)
            if (!m_store.SetBalance(account, balance)) return false;
        return true;
    }

    const std::vector<LineServer>& Servers() const { return m_servers; }

private:
    Store& m_store;
    double m_now;
    std::mt19937 m_random;
    std::vector<LineServer> m_servers;
    std::set<std::pair<int64_t, std::string>> m_users;
    std::map<std::string, double> m_balances;
    std::vector<StatementEntry> m_events;
};

}  // namespace

// The report is filled along the way, before the commit, so its counts describe stored data only
// when the call returns true.
bool SeedDemo(Store& store, const std::string& password, double now, SeedReport* report, std::string* error) {
    *report = {};
    Store::Transaction transaction(store);
    // Read before the loop, which creates the administrator; asked afterwards, it would hold on a
    // first run too and nothing more would be seeded.
    const bool exists = store.FindAccount(std::string(kDemoAdministrator)).has_value();
    for (const auto& plan : kAccounts) {
        auto existing = store.FindAccount(std::string(plan.name));
        if (existing) {
            SetPassword(*existing, password);
            if (!store.PutAccount(*existing)) break;
            continue;
        }
        // In an existing set, a demo account that is missing is not created again.
        if (exists) continue;
        Account account =
            MakeAccount(std::string(plan.name), password, plan.role, 0.0, support::OleDateAddDays(now, plan.validDays));
        account.banned = plan.banned;
        account.blacklisted = plan.blacklisted;
        if (plan.role == kRoleAdministrator) account.balance = 100000.0;
        if (!store.PutAccount(account)) break;
        ++report->accounts;
    }
    if (!exists) {
        report->seeded = true;
        Seeder seeder(store, now);
        // The chain stops at the first failure, and its order matters: lines and codes need the
        // servers, and WriteStatement must follow every step that charges.
        const bool ok = seeder.SeedServers(&report->entryIps) && seeder.SeedLines(kDemoLines, &report->lines) &&
                        seeder.SeedCodes(&report->codes, &report->lines) && seeder.SeedVouchers(&report->vouchers) &&
                        store.ReplaceProjects({std::begin(kProjects), std::end(kProjects)}) &&
                        seeder.WriteStatement(&report->statementEntries);
        report->servers = static_cast<int>(seeder.Servers().size());
        (void)ok;  // a failure shows in the transaction
    }
    if (!transaction.Commit()) {
        if (error) *error = "seeding the demo data failed: " + store.LastError();
        return false;
    }
    return true;
}

bool SeedLines(Store& store, int count, double now, std::string* error) {
    if (store.ListServers().empty()) {
        // Commits by itself before the transaction below begins, so the demo set stays even if
        // adding the lines fails. The random password is not handed back; a later SeedDemo call
        // can set a known one.
        SeedReport report;
        // Servers only make sense with somebody to own the lines; the demo set brings both.
        if (!SeedDemo(store, RandomText(16, kAlphanumeric), now, &report, error)) return false;
    }
    Store::Transaction transaction(store);
    std::mt19937 random(kSeed + 1);
    const auto list = store.ListServers();
    if (list.empty()) {  // the demo set was there already, but without line servers
        if (error) *error = "there are no line servers to put lines on";
        return false;
    }
    // User numbers go on from the lines already stored: with 2600 of them, the first new one is
    // bench2600. The generator restarts on each call, so it could not keep names apart.
    const int64_t base = store.CountLines();
    for (int i = 0; i < count; ++i) {
        const LineServer& server = list[static_cast<size_t>(i) % list.size()];
        const auto& ips = server.record.entryIps;
        Line line;
        line.serverId = server.id;
        line.user = "bench" + std::to_string(base + i);
        line.password = "p" + std::to_string(random() % 100000000);
        // For i from 0 to 3 this gives 2, 1, 1, 2, so a third of the lines get protocol 2.
        line.protocol = i % 3 == 0 ? 2 : 1;
        line.maxConnections = server.record.maxConnections;
        line.upKbps = server.record.upKbps;
        line.downKbps = server.record.downKbps;
        line.createdAt = support::OleDateFromSeconds(support::OleDateToSeconds(now) - int64_t(random() % (90 * 86400)));
        line.expiresAt = support::OleDateAddDays(line.createdAt, 30);
        line.creator = i % 2 ? std::string(kDemoAgent) : std::string(kDemoAdministrator);
        line.project = kProjects[static_cast<size_t>(i) % std::size(kProjects)].name;
        line.address = ips[random() % ips.size()] + "/" +
                       std::to_string(line.protocol == protocol::WireValue(protocol::LineType::Socks5) ? server.record.socks5Port : server.record.httpPort);
        line.remark = "bench";
        // A failed insert ends the loop, and the commit below decides what is reported.
        if (!store.InsertLine(line)) break;
    }
    if (!transaction.Commit()) {
        if (error) *error = "seeding lines failed: " + store.LastError();
        return false;
    }
    return true;
}

}  // namespace qmesh::central
