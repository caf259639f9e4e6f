/*
 * Gives each central test a running server with the same accounts and nodes, and helpers that
 * speak its protocol. SetUp calls StartServer, which opens the store, fills it and only then
 * listens; a test that changes m_options calls StartServer again to put them into effect. Connect
 * makes a client for the server's port, LoggedIn also logs it in, and Send passes commands through
 * its link's request pipeline while Raw bypasses that. The server's clock reads m_now, so tests
 * move time without waiting.
 */
#pragma once
// An in-process qmesh-central on an ephemeral loopback port, and ServerLink clients talking to it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "central/accounts.h"
#include "central/central_server.h"
#include "central/log.h"
#include "protocol/catalogue.h"
#include "link/frames.h"
#include "link/server_link.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central::testing {

using protocol::Command;
using link::Bytes;
using link::ItemList;

inline const double kNow = support::OleDateFromCivil({2025, 3, 7, 9, 5, 0});
inline constexpr const char* kPassword = "s3cret-Pw";

/// One console-like client: a ServerLink and the notices it received.
struct Client {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<link::NoticeKind> notices;
    // Last, so it goes first: its notice thread, which writes `notices`, ends before they go.
    link::ServerLink link;

    /// Waits up to 5 s for a notice of `kind`.
    bool WaitForNotice(link::NoticeKind kind) {
        // Notices are kept, not consumed, so one that arrived before the call satisfies the wait
        // at once, and so does an older one of the same kind.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return std::find(notices.begin(), notices.end(), kind) != notices.end(); });
    }
};

class CentralFixture : public ::testing::Test {
protected:
    /// Options of the server under test; tests may change them before StartServer.
    std::atomic<double> m_now{kNow};  // the server clock; tests may move it
    CentralOptions m_options = [this] {
        CentralOptions options;
        options.clock = [this] { return m_now.load(); };
        options.loginLimit = 5;
        return options;
    }();
    // Declared after m_now and m_options, so it is destroyed before them; the server's clock reads
    // m_now through the fixture.
    std::unique_ptr<CentralServer> m_server;

    void SetUp() override {
        SetLogLevel(LogLevel::Warning);
        StartServer();
    }
    void TearDown() override {
        if (m_server) m_server->Stop();
    }

    void StartServer() {
        if (m_server) m_server->Stop();
        m_server = std::make_unique<CentralServer>(m_options);
        std::string error;
        ASSERT_TRUE(m_server->Open(&error)) << error;
        // The store can be filled once Open has succeeded, and it is filled before Start, so no
        // client meets a server without its accounts.
        AddAccount("admin", kRoleAdministrator, 0.0);
        AddAccount("agent", kRoleAgent, 100.0);
        AddAccount("other", kRoleAgent, 100.0);
        AddServer("node1", 2.0, {"198.18.0.1", "198.18.0.2", "198.18.1.1"});
        AddServer("node2", 1.0, {"198.18.2.1"});
        ASSERT_TRUE(m_server->Start("127.0.0.1", 0, &error)) << error;
    }

    Account AddAccount(const std::string& name, int role, double balance, int validDays = 30) {
        // Validity counts from kNow, not from m_now: moving the clock first does not move the
        // expiry.
        Account account = MakeAccount(name, kPassword, role, balance, support::OleDateAddDays(kNow, validDays));
        PutAccount(account);
        return account;
    }

    // Separate from AddAccount because gtest's ASSERT macros need a function that returns void. A
    // failure ends this helper only, not the calling test.
    void PutAccount(const Account& account) {
        auto lock = m_server->GetStore().Lock();
        ASSERT_TRUE(m_server->GetStore().PutAccount(account));
    }

    std::optional<Account> FindAccount(const std::string& name) {
        auto lock = m_server->GetStore().Lock();
        return m_server->GetStore().FindAccount(name);
    }

    void AddServer(const std::string& node, double price, std::vector<std::string> ips) {
        formats::ServerRecord r{"127.0.0.1:18080", node, std::move(ips), price, 100, 100, -1, 1080, 9191};
        auto lock = m_server->GetStore().Lock();
        bool added = false;
        ASSERT_TRUE(m_server->GetStore().SaveServer(r, &added));
    }

    /// A link to the server, or to `port` (a relay in front of it).
    std::unique_ptr<Client> Connect(uint16_t port = 0) {
        auto client = std::make_unique<Client>();
        link::LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = port ? port : m_server->Port();
        settings.defaultTimeoutMs = 5000;
        settings.key = m_options.key;
        // The notice callback keeps this pointer. The Client stays at its heap address when the
        // unique_ptr is moved to the caller, so the pointer holds for as long as the client lives.
        Client* raw = client.get();
        EXPECT_TRUE(client->link.SetUp(settings, [raw](link::NoticeKind kind) {
            std::lock_guard lock(raw->mutex);
            raw->notices.push_back(kind);
            raw->changed.notify_all();
        }));
        return client;
    }

    /// Logs in and returns the whole answer list (4 items when well-formed); on result 1 the token is stored.
    ItemList LoginItems(Client& client, const std::string& name, const std::string& password = kPassword,
                        const std::string& version = "2.1.5") {
        client.link.ClearLoginToken();
        ItemList request{link::TextItem(protocol::Info(Command::Login).name),
                         link::TextItem(name),
                         link::TextItem(password),
                         link::TextItem(version),
                         link::TextItem("00:11:22:33:44:55"),
                         link::IntItem(1)};
        ItemList answer;
        if (!link::ParseItems(client.link.SendRequest(request).bytes, answer)) return {};
        // The token is the third item. The credentials stored with it are the ones just sent, so a
        // later re-login by the link can repeat this login.
        if (answer.size() == 4 && link::ItemInt(answer[0]) == 1)
            client.link.SetLogin({name, password, version, "00:11:22:33:44:55", 1}, answer[2]);
        return answer;
    }

    int Login(Client& client, const std::string& name, const std::string& password = kPassword,
              const std::string& version = "2.1.5") {
        ItemList answer = LoginItems(client, name, password, version);
        return answer.size() == 4 ? link::ItemInt(answer[0]) : -1;
    }

    std::unique_ptr<Client> LoggedIn(const std::string& name, uint16_t port = 0) {
        auto client = Connect(port);
        EXPECT_EQ(Login(*client, name), 1) << name;
        return client;
    }

    /// Sends a command through the request pipeline (token, re-login, split transfer).
    Bytes Send(Client& client, Command id, ItemList arguments = {}, int timeoutMs = 0) {
        ItemList items{link::TextItem(protocol::Info(id).name)};
        // A command without arguments still gets one empty item in their place: GetBalance is
        // handed to the link as its name and an empty item.
        if (arguments.empty()) arguments.emplace_back();
        for (auto& a : arguments) items.push_back(std::move(a));
        return client.link.SendRequest(items, timeoutMs).bytes;
    }

    /// One exchange of exactly these items, without the pipeline: the answer payload as the server sent it.
    Bytes Raw(Client& client, const ItemList& items) {
        return client.link.Exchange(link::SealEnvelope(link::SerializeItems(items), m_options.key), 5000).bytes;
    }

    ItemList List(const Bytes& answer) {
        ItemList items;
        // Cleared on failure so that callers see size 0 rather than a half-read list.
        if (!link::ParseItems(answer, items)) items.clear();
        return items;
    }

    // The password is "pw" plus the user name, so user p1 has pwp1; tests that build bound lines
    // rely on it. The flag before the code is set exactly when a code is given.
    int32_t AddLine(Client& client, const std::string& node, const std::string& user, int days = 10,
                    const std::string& ip = "198.18.0.1", const std::string& code = "") {
        return link::ItemInt(
            Send(client, Command::AddLine,
                 {link::TextItem(node), link::TextItem(user), link::TextItem("pw" + user), link::IntItem(1),
                  link::IntItem(days), link::TextItem(""), link::TextItem("原神"), link::TextItem(ip + "/1080"),
                  link::BoolItem(!code.empty()), link::TextItem(code), link::BoolItem(false), link::TextItem("-1"),
                  link::TextItem("-1"), link::TextItem("-1")}));
    }
};

// The static is encoded once and returned by reference. It is GBK, as the texts on the wire are,
// so tests compare it directly with the raw answer bytes.
inline const Bytes& LoginLost() {
    static const Bytes text = support::Utf8ToGbk("登陆失效");
    return text;
}
inline const Bytes& NoRight() {
    static const Bytes text = support::Utf8ToGbk("无权限");
    return text;
}

}  // namespace qmesh::central::testing
