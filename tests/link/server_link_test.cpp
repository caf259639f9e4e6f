#include "link/server_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "link/frames.h"
#include "protocol/wire_words.h"
#include "testpeer/test_peer.h"
#include "testpeer/zero_bomb.h"

using namespace qmesh::link;
using qmesh::protocol::kLoginLostAnswer;
using qmesh::protocol::kNoRightAnswer;
using qmesh::protocol::kSplitTransferName;
using qmesh::testpeer::Request;
using qmesh::testpeer::TestPeer;
namespace testpeer = qmesh::testpeer;
using namespace std::chrono_literals;

namespace {

// Notices arrive on threads of their own; collect them for the test thread.
struct NoticeLog {
    // Guards kinds, which handler threads fill while the test thread reads it.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<NoticeKind> kinds;

    // The handler keeps a pointer to this log, so the log must exist for as long as the link may
    // still raise notices.
    ServerLink::NoticeHandler Handler() {
        return [this](NoticeKind kind) {
            std::lock_guard lock(mutex);
            kinds.push_back(kind);
            cv.notify_all();
        };
    }
    // Counts all notices since the log was made, not since this call, so one that came earlier
    // satisfies the wait at once. Gives false when fewer than n have come after 5 s.
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return kinds.size() >= n; });
    }
};

// GoogleTest builds a new fixture for each test, so request ids, recorded requests and notices
// start afresh and no test sees another's traffic.
class ServerLinkTest : public ::testing::Test {
protected:
    // Tests that prove a wait ends early pass 60000 here, far above the bound they measure, so
    // that a plain time-out can't pass for a prompt end.
    void Connect(int timeoutMs = 5000) {
        LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = peer.Port();
        settings.defaultTimeoutMs = timeoutMs;
        ASSERT_TRUE(link.SetUp(settings, notices.Handler()));
    }

    // Gives "<unparsed>" instead of reading past the end, so a failed or short answer shows up as
    // a text mismatch and not as a crash. The item index counts from 0.
    static std::string Text(const Bytes& answer, size_t item) {
        ItemList items;
        if (!ParseItems(answer, items) || items.size() <= item) return "<unparsed>";
        return ItemText(items[item]);
    }

    // Members are destroyed in reverse order: the link goes first, while the log its handler
    // points to and the peer it talks to still exist.
    TestPeer peer;
    NoticeLog notices;
    ServerLink link;
};

}  // namespace

TEST_F(ServerLinkTest, UnreachableServerFailsAtOnce) {
    LinkSettings settings;
    settings.address = "127.0.0.1";
    settings.port = 1;  // nothing listens there
    // Twice the 30 s bound checked at the end: a request that sat out its time-out would take 60 s
    // and fail the test.
    settings.defaultTimeoutMs = 60000;
    std::string error;
    EXPECT_FALSE(link.SetUp(settings, notices.Handler(), &error));
    EXPECT_EQ(error, "Connection refused");
    auto start = std::chrono::steady_clock::now();
    ItemList items{TextItem("通讯_获取用户余额"), Bytes()};
    const Reply reply = link.SendRequest(items);
    EXPECT_EQ(reply.status, ReplyStatus::NoConnection);
    EXPECT_EQ(DescribeReply(reply), "no connection: Connection refused");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited for the time-out instead of failing";
}

TEST_F(ServerLinkTest, RequestCarriesNoTokenBeforeLoginAndTheTokenAfter) {
    Connect();
    ItemList items{TextItem("通讯_获取用户余额"), Bytes()};
    // No script is set here, so this is the peer's default answer, whose first item is "ok".
    EXPECT_EQ(Text(link.SendRequest(items).bytes, 0), "ok");
    link.SetLogin(StoredLogin{"admin", "pw", "2.1.5", "", 1}, "TOKEN");
    ItemList again{TextItem("通讯_获取用户余额"), Bytes()};
    (void)link.SendRequest(again);
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Exactly the two items passed in: before a login nothing is added, not even an empty item in
    // the token's place.
    EXPECT_EQ(requests[0].items.size(), 2u);
    EXPECT_EQ(requests[1].items, (ItemList{TextItem("通讯_获取用户余额"), Bytes(), "TOKEN"}));
}

TEST_F(ServerLinkTest, ConcurrentRequestsEachGetTheirOwnAnswerWhateverTheOrder) {
    Connect();
    // Hold the first request until the second arrives, then answer the second first.
    std::mutex m;
    std::vector<Request> held;
    peer.SetScript([&](TestPeer& p, const Request& r) {
        std::lock_guard lock(m);
        held.push_back(r);
        if (held.size() == 2) {
            // The second arrival is answered first, and each answer echoes its own request's tag.
            // A link that paired answers by order of arrival would hand "second" to the caller
            // that asked "first".
            p.AnswerItems(held[1], {TextItem("answer"), held[1].items[1]});
            p.AnswerItems(held[0], {TextItem("answer"), held[0].items[1]});
        }
    });
    auto ask = [&](const char* tag) {
        ItemList items{TextItem("cmd"), TextItem(tag)};
        return Text(link.SendRequest(items).bytes, 1);
    };
    auto a = std::async(std::launch::async, ask, "first");
    auto b = std::async(std::launch::async, ask, "second");
    EXPECT_EQ(a.get(), "first");
    EXPECT_EQ(b.get(), "second");
    // Either thread may get its id or reach the peer first, so the ids are sorted before the
    // comparison. A new link numbers its requests from 1.
    std::vector<int> ids{held[0].id, held[1].id};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));
    // The script refers to m and held, which end with this test, while the peer is a fixture
    // member and lives longer.
    peer.Stop();
}

TEST_F(ServerLinkTest, LateAnswerNeverReachesTheNextRequest) {
    Connect();
    // The first request times out; its answer comes in just before the second request's own answer.
    std::mutex m;
    std::vector<Request> seen;
    // The first request is left unanswered until the second arrives. Then "late" goes out ahead of
    // "fresh", so the link meets the stale answer while the second request is already waiting.
    peer.SetScript([&](TestPeer& p, const Request& r) {
        std::lock_guard lock(m);
        seen.push_back(r);
        if (seen.size() == 2) {
            p.AnswerItems(seen[0], {TextItem("late")});
            p.AnswerItems(seen[1], {TextItem("fresh")});
        }
    });
    ItemList first{TextItem("cmd"), Bytes()};
    // The 100 ms given here replaces the connection's default of 5000 ms for this one request.
    const Reply timedOut = link.SendRequest(first, 100);
    EXPECT_EQ(timedOut.status, ReplyStatus::TimedOut);
    // The description speaks in seconds, and a wait of 100 ms reads as 1 s rather than 0 s.
    EXPECT_EQ(DescribeReply(timedOut), "timed out after 1 s");
    ItemList second{TextItem("cmd"), Bytes()};
    EXPECT_EQ(Text(link.SendRequest(second).bytes, 0), "fresh");
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].id, 1);
    EXPECT_EQ(requests[1].id, 2);  // ids cycle: the late answer's id is not reused so soon
    peer.Stop();
}

TEST_F(ServerLinkTest, LostConnectionEndsTheWaitAtOnce) {
    // With a 60 s time-out, a result within the 30 s bound below can only come from noticing the
    // disconnect.
    Connect(60000);
    peer.SetScript([](TestPeer& p, const Request& r) { p.Disconnect(r.connection); });
    auto start = std::chrono::steady_clock::now();
    ItemList items{TextItem("cmd"), Bytes()};
    const Reply lost = link.SendRequest(items);
    EXPECT_EQ(lost.status, ReplyStatus::ConnectionLost);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // Nothing ever came on that connection, as when a server at its connection limits closes a newcomer.
    EXPECT_EQ(DescribeReply(lost),
              "connection lost while waiting for the answer: the server closed the connection without answering "
              "anything on it (it refuses connections beyond its connection limits: try again later)");
    // The next request reconnects.
    peer.SetScript([](TestPeer& p, const Request& r) { p.AnswerItems(r, {TextItem("back")}); });
    ItemList again{TextItem("cmd"), Bytes()};
    EXPECT_EQ(Text(link.SendRequest(again).bytes, 0), "back");
    // A connection that has carried answers was simply lost.
    peer.SetScript([](TestPeer& p, const Request& r) { p.Disconnect(r.connection); });
    EXPECT_EQ(DescribeReply(link.SendRequest(items)), "connection lost while waiting for the answer");
}

TEST_F(ServerLinkTest, ASplitAnswerThatTheServerDroppedSaysSo) {
    Connect();
    // The announcement, then nothing for the transfer: the server no longer keeps it.
    peer.SetScript([](TestPeer& p, const Request& r) {
        // The link fetches a split answer with requests of its own, whose first item is
        // kSplitTransferName. So "cmd" gets the announcement from the other branch, and the fetch
        // that follows gets an empty answer here.
        if (ItemText(r.items[0]) == kSplitTransferName)
            p.Answer(r, Bytes());
        else
            p.AnswerItems(r, {TextItem(kSplitTransferName), IntItem(7), IntItem(3)});
    });
    const Reply reply = link.SendRequest({TextItem("cmd")});
    EXPECT_EQ(reply.status, ReplyStatus::Unreadable);
    EXPECT_NE(reply.detail.find("the server dropped the split answer before it was fetched"), std::string::npos)
        << reply.detail;
}

TEST_F(ServerLinkTest, CloseEndsEveryWaitAtOnceAndKeepsTheLinkClosed) {
    Connect(60000);
    peer.SetScript([](TestPeer&, const Request&) {});  // never answers
    auto waiting = std::async(std::launch::async, [&] {
        ItemList items{TextItem("cmd"), Bytes()};
        return link.SendRequest(items).status;
    });
    // Makes sure Close meets a request that is already waiting. Closing before it was sent would
    // test the NoConnection path instead, which the second request below covers.
    ASSERT_TRUE(peer.WaitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    link.Close();
    EXPECT_EQ(waiting.get(), ReplyStatus::ConnectionLost);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ItemList next{TextItem("cmd"), Bytes()};
    // Unlike after a lost connection, the next request doesn't reconnect: Close is final for this
    // link.
    const Reply closed = link.SendRequest(next);
    EXPECT_EQ(closed.status, ReplyStatus::NoConnection);
    EXPECT_EQ(peer.Requests().size(), 1u);  // nothing sent after the close
}

TEST_F(ServerLinkTest, AnswerThatDoesNotOpenIsUnreadable) {
    Connect();
    // A sync envelope around bytes that are no envelope (as under another key).
    peer.SetScript([](TestPeer& p, const Request& r) {
        // The envelope carries the id of the waiting request, so the answer is matched to it and
        // fails it at once. With an unknown id the request would have nothing to go by until its
        // time-out.
        p.SendRaw(r.connection, SerializeItems({TextItem(qmesh::protocol::kSyncTag), IntItem(r.id), "not sealed"}));
    });
    ItemList items{TextItem("cmd"), Bytes()};
    const Reply reply = link.SendRequest(items);
    EXPECT_EQ(reply.status, ReplyStatus::Unreadable);
    EXPECT_EQ(DescribeReply(reply), "the answer did not open: check that the [link] key pieces match the server's");
    peer.Stop();
}

TEST_F(ServerLinkTest, LapsedLoginGivesExactlyOneReloginAndOneRepeat) {
    struct Case {
        const char* name;
        bool loggedIn;       // a token was appended before the re-login
        int reloginResult;
        int lapsedAnswers;   // how many "登陆失效" answers the peer gives before a real one
        std::string expect;  // text of the answer's item 1, or "" for an empty answer
        size_t requests;
    };
    const Case cases[] = {
        {"token replaced", true, 1, 1, "ok", 2},
        {"no token before: appended, not overwriting", false, 1, 1, "ok", 2},
        {"re-login fails", true, -2, 1, "", 1},
        {"repeat lapsed again: no second re-login, a failure", true, 1, 2, "", 2},
    };
    for (const auto& c : cases) {
        TestPeer casePeer;
        ServerLink caseLink;
        NoticeLog caseNotices;
        LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = casePeer.Port();
        ASSERT_TRUE(caseLink.SetUp(settings, caseNotices.Handler()));
        if (c.loggedIn) caseLink.SetLogin({}, "OLD");
        int relogins = 0;
        caseLink.SetReloginHandler([&] {
            ++relogins;
            // The new token is stored in every case, also when the result is -2. That case still
            // expects a single request, so it is the handler's result, 1 or not, that decides on
            // the repeat.
            caseLink.SetLogin({}, "NEW");
            return c.reloginResult;
        });
        // Counts down once per request. With 1, the first request lapses and the repeat gets "ok";
        // with 2, the repeat lapses as well and the caller gets LoginLapsed without a third
        // request.
        int lapsed = c.lapsedAnswers;
        casePeer.SetScript([&](TestPeer& p, const Request& r) {
            if (lapsed-- > 0)
                p.Answer(r, TextItem(kLoginLostAnswer));
            else
                p.AnswerItems(r, {TextItem("ok")});
        });
        ItemList items{TextItem("cmd"), TextItem("last argument")};
        const Reply reply = caseLink.SendRequest(items);
        // A reply without an answer is mapped to "", the value the failing cases expect.
        EXPECT_EQ(reply.Answered() ? Text(reply.bytes, 0) : "", c.expect) << c.name;
        if (c.expect.empty()) {
            EXPECT_EQ(reply.status, ReplyStatus::LoginLapsed) << c.name;
        }
        EXPECT_EQ(relogins, 1) << c.name;
        auto requests = casePeer.Requests();
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        if (c.requests == 2) {
            // The repeat has three items whether "OLD" was replaced or no token was there before.
            // Blindly overwriting the last item would lose "last argument" in the case without a
            // token.
            ItemList expected{TextItem("cmd"), TextItem("last argument"), "NEW"};
            EXPECT_EQ(requests[1].items, expected) << c.name;
        }
        if (c.reloginResult != 1) {
            ASSERT_TRUE(caseNotices.WaitFor(1));
            EXPECT_EQ(caseNotices.kinds[0], NoticeKind::LoginLost);
        }
        casePeer.Stop();
        // caseNotices is declared after caseLink and so destroyed before it. The link is closed
        // while the log its handler points to still exists.
        caseLink.Close();
    }
}

namespace {

// A peer with one valid token at a time, as the central server keeps it: "login" hands out a new one and lapses
// the one before; a request with another token is answered "登陆失效".
struct TokenPeer {
    // Serve takes this lock itself and a std::mutex can't be locked twice by one thread, so a
    // script that changes the fields must release it before calling Serve.
    std::mutex mutex;
    std::string valid = "T0";
    // Counts refused logins too, and names the tokens: the first accepted login hands out "T1".
    int logins = 0;
    bool refuseLogins = false;

    // Answers `r` by the token rule; false when it was not a login and its token is not the valid one.
    void Serve(TestPeer& p, const Request& r) {
        std::lock_guard lock(mutex);
        if (ItemText(r.items[0]) == "login") {
            ++logins;
            // A refusal leaves the valid token as it was, so requests with an older token go on
            // lapsing.
            if (refuseLogins) return p.AnswerItems(r, {IntItem(-2), Bytes()});
            valid = "T" + std::to_string(logins);
            return p.AnswerItems(r, {IntItem(1), TextItem(valid)});
        }
        // The token travels as the last item. Item 1 is the caller's own argument and is echoed,
        // so a test can tell whose answer came back.
        if (ItemText(r.items.back()) == valid)
            p.AnswerItems(r, {TextItem("ok"), r.items[1]});
        else
            p.Answer(r, TextItem(kLoginLostAnswer));
    }
};

// The silent re-login as the login command does it: the token cleared, a login request, the new token stored.
ServerLink::ReloginHandler LoginThrough(ServerLink& link) {
    // The handler holds the link by reference and must not be called after that link is gone. It
    // runs while some SendRequest is dealing with a lapsed login, and sends its own request
    // through the same link.
    return [&link] {
        // With the token cleared, the login request goes out without the lapsed one appended.
        link.ClearLoginToken();
        const Reply reply = link.SendRequest({TextItem("login")});
        ItemList items;
        // 0 stands for no usable answer, as distinct from the server's own -2. The link takes
        // either as a failed re-login, since only 1 means success.
        if (!reply.Answered() || !ParseItems(reply.bytes, items) || items.size() != 2) return 0;
        if (ItemInt(items[0]) == 1) link.SetLogin({}, items[1]);
        return ItemInt(items[0]);
    };
}

}  // namespace

TEST_F(ServerLinkTest, RequestsInFlightThatMeetALapsedLoginShareOneRelogin) {
    // 16 requests are on their way when the server restarts: it answers each "登陆失效" (every token is gone).
    for (const bool refused : {false, true}) {
        const char* name = refused ? "the re-login is refused" : "the re-login succeeds";
        TestPeer casePeer;
        ServerLink caseLink;
        NoticeLog caseNotices;
        LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = casePeer.Port();
        ASSERT_TRUE(caseLink.SetUp(settings, caseNotices.Handler()));
        caseLink.SetLogin({}, "T0");
        caseLink.SetReloginHandler(LoginThrough(caseLink));
        constexpr int kInFlight = 16;
        TokenPeer server;
        server.refuseLogins = refused;
        std::vector<Request> held;
        // Requests 1 to 15 are stored and left unanswered. The 16th makes "T0" invalid and
        // releases all 16, so each of them gets a lapsed answer. Logins and repeats arriving later
        // find held full and go straight to Serve.
        casePeer.SetScript([&](TestPeer& p, const Request& r) {
            std::vector<Request> release;
            {
                // The lock ends with this block because Serve, called below, locks the same mutex.
                std::lock_guard lock(server.mutex);
                if (held.size() < kInFlight && ItemText(r.items[0]) == "cmd") {
                    held.push_back(r);
                    if (held.size() < kInFlight) return;
                    server.valid = "gone";  // the restart: the requests held meet the new server
                    release = held;
                }
            }
            if (release.empty()) return server.Serve(p, r);
            for (const Request& h : release) server.Serve(p, h);
        });
        std::vector<std::future<Reply>> replies;
        for (int i = 0; i < kInFlight; ++i) {
            // Each request needs a thread of its own: the peer answers none until the 16th has
            // arrived, so sending them one after another would stall on the first. The index is
            // copied, as the loop variable moves on.
            replies.push_back(std::async(std::launch::async, [&caseLink, i] {
                return caseLink.SendRequest({TextItem("cmd"), IntItem(i)});
            }));
        }
        for (int i = 0; i < kInFlight; ++i) {
            const Reply reply = replies[i].get();
            if (refused) {
                EXPECT_EQ(reply.status, ReplyStatus::LoginLapsed) << name << ", request " << i;
            } else {
                ASSERT_TRUE(reply.Answered()) << name << ", request " << i << ": " << DescribeReply(reply);
                ItemList items;
                ASSERT_TRUE(ParseItems(reply.bytes, items));
                EXPECT_EQ(ItemInt(items[1]), i) << name;
            }
        }
        EXPECT_EQ(server.logins, 1) << name << ": one login for the lapse, not one per request";
        const auto requests = casePeer.Requests();
        // Each request twice (the lapsed one, the repeat with the new token) and the login; when it is refused, no
        // request is repeated.
        EXPECT_EQ(requests.size(), refused ? kInFlight + 1u : 2u * kInFlight + 1u) << name;
        if (refused) {
            ASSERT_TRUE(caseNotices.WaitFor(1));
            // The whole list is compared: 16 failed requests that shared one refused login raise
            // one notice, not 16.
            EXPECT_EQ(caseNotices.kinds, std::vector<NoticeKind>{NoticeKind::LoginLost}) << name;
        } else {
            // Indexes 0 to 15 are the original requests and 16 is the login, so the repeats run
            // from 17 to 32, 33 requests in all.
            for (size_t i = kInFlight + 1; i < requests.size(); ++i)
                EXPECT_EQ(requests[i].items.back(), "T1") << name << ": repeated with the new token";
        }
        casePeer.Stop();
        caseLink.Close();
    }
}

TEST_F(ServerLinkTest, ARequestSentBeforeTheNewestLoginIsRepeatedWithItsTokenWithoutAnotherLogin) {
    Connect();
    link.SetLogin({}, "T0");
    link.SetReloginHandler(LoginThrough(link));
    TokenPeer server;
    // The first request waits at the server; the second meets a lapsed login and renews it; only when its repeat
    // arrives (the new login stored) does the first come back: "登陆失效", its token is the older one.
    std::optional<Request> first;
    peer.SetScript([&](TestPeer& p, const Request& r) {
        const bool command = ItemText(r.items[0]) == "cmd";
        // An empty first means the request hasn't been held yet. Its repeat finds first set and
        // falls through to Serve, or it would be held for good.
        if (command && ItemText(r.items[1]) == "first" && !first) {
            first = r;
            return;
        }
        // Matching on "T0" limits this to the original second request. Its repeat carries "T1" and
        // must find that token still valid.
        if (command && ItemText(r.items[1]) == "second" && r.items.back() == "T0") {
            std::lock_guard lock(server.mutex);
            server.valid = "lapsed";
        }
        server.Serve(p, r);
        // The held request is served by its old "T0" while "T1" is valid, so it lapses although
        // the link already stores a newer token. The link should then repeat it with "T1" and
        // leave the login count at 1.
        if (command && ItemText(r.items[1]) == "second" && r.items.back() == "T1") server.Serve(p, *first);
    });
    auto a = std::async(std::launch::async, [&] { return link.SendRequest({TextItem("cmd"), TextItem("first")}); });
    // Fixes the order: the first request must be held at the peer with "T0" before the second one
    // sets off the re-login.
    ASSERT_TRUE(peer.WaitForRequests(1));
    const Reply second = link.SendRequest({TextItem("cmd"), TextItem("second")});
    const Reply firstReply = a.get();
    EXPECT_EQ(Text(second.bytes, 1), "second");
    EXPECT_EQ(Text(firstReply.bytes, 1), "first") << DescribeReply(firstReply);
    EXPECT_EQ(server.logins, 1);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 5u);  // first, second, login, second again, first again
    EXPECT_EQ(requests[4].items, (ItemList{TextItem("cmd"), TextItem("first"), "T1"}));
    peer.Stop();
}

TEST_F(ServerLinkTest, NoRightAnswerRaisesItsNoticeAndFails) {
    Connect();
    peer.SetScript([](TestPeer& p, const Request& r) { p.Answer(r, TextItem(kNoRightAnswer)); });
    ItemList items{TextItem("cmd"), Bytes()};
    EXPECT_EQ(link.SendRequest(items).status, ReplyStatus::NoRight);
    // The notice comes on another thread and may arrive after SendRequest has returned, so the
    // test waits for it before reading the log.
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_EQ(notices.kinds[0], NoticeKind::NoRight);
}

TEST_F(ServerLinkTest, ReloginThatLapsesToIsNotReloggedInAgain) {
    Connect();
    // A server that answers everything, logins included, with a lapsed login.
    peer.SetScript([](TestPeer& p, const Request& r) { p.Answer(r, TextItem(kLoginLostAnswer)); });
    int relogins = 0;
    link.SetReloginHandler([&] {
        ++relogins;
        ItemList login{TextItem("login"), Bytes()};
        // This inner request is answered with a lapsed login as well. It has to fail without
        // calling the handler again, or the two would call each other without end. The handler
        // then reports -1.
        return link.SendRequest(login).Answered() ? 1 : -1;
    });
    ItemList items{TextItem("cmd"), Bytes()};
    EXPECT_EQ(link.SendRequest(items).status, ReplyStatus::LoginLapsed);
    EXPECT_EQ(relogins, 1);
    EXPECT_EQ(peer.Requests().size(), 2u);  // the request and one login
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_EQ(notices.kinds[0], NoticeKind::LoginLost);
}

TEST_F(ServerLinkTest, PushedNoticesReachTheHandlerAndOthersAreIgnored) {
    Connect();
    // A completed round trip ensures that the peer has a connection to push on before
    // LastConnection is asked for it.
    ItemList items{TextItem("cmd"), Bytes()};
    (void)link.SendRequest(items);
    auto connection = peer.LastConnection();
    peer.PushNotice(connection, "随便什么");
    peer.SendRaw(connection, "not an envelope at all");
    peer.PushNotice(connection, "异地登陆");
    peer.PushNotice(connection, "用户绑定线路变更");
    ASSERT_TRUE(notices.WaitFor(2));
    // Both expected notices are in by now. The pause gives one wrongly raised for the unknown text
    // or the raw bytes time to show up in the comparison below.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(notices.mutex);
    // Notices arrive on separate threads in no fixed order, so they are sorted by enum value
    // before comparing.
    std::sort(notices.kinds.begin(), notices.kinds.end());
    EXPECT_EQ(notices.kinds, (std::vector<NoticeKind>{NoticeKind::LoggedInElsewhere, NoticeKind::BoundLinesChanged}));
}

TEST_F(ServerLinkTest, SplitTransferCollectsEveryPartOrGivesNothing) {
    Connect();
    Bytes content;
    // Varied numbers keep the content from shrinking into a single part. The largest, 199999 *
    // 7919 = 1583792081, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) content += std::to_string(i * 7919) + ",";
    // No limit at first. The script reads this variable by reference, so setting it to 2 further
    // down changes the running script without a new one.
    size_t partsToServe = SIZE_MAX;
    peer.SetScript([&](TestPeer& p, const Request& r) { p.AnswerSplit(r, content, 4096, partsToServe); });
    link.SetLogin({}, "TOKEN");
    ItemList items{TextItem("通讯_获取线路信息"), Bytes()};
    EXPECT_EQ(link.SendRequest(items).bytes, content);
    auto requests = peer.Requests();
    ASSERT_GT(requests.size(), 2u);
    EXPECT_EQ(ItemText(requests[1].items[0]), kSplitTransferName);
    EXPECT_EQ(requests[1].items.back(), "TOKEN");

    partsToServe = 2;  // the peer stops answering part requests early
    ItemList again{TextItem("通讯_获取线路信息"), Bytes()};
    const Reply cut = link.SendRequest(again);
    EXPECT_EQ(cut.status, ReplyStatus::Unreadable);
    // Parts already received are dropped: the caller gets the whole content or nothing, never a
    // truncated answer that looks complete.
    EXPECT_EQ(cut.bytes, "");
    peer.Stop();
}

// An empty part that isn't the last brings the transfer no further, so the link has to give up on
// it instead of asking for the next one.
TEST_F(ServerLinkTest, SplitTransferOfEmptyPartsThatNeverEndsFails) {
    Connect();
    peer.SetScript([](TestPeer& p, const Request& r) {
        if (ItemText(r.items[0]) == kSplitTransferName)
            p.AnswerItems(r, {Bytes(), IntItem(0)});  // an empty part, and not the last
        else
            p.AnswerItems(r, {TextItem(kSplitTransferName), IntItem(1), IntItem(0)});
    });
    ItemList items{TextItem("通讯_获取线路信息"), Bytes()};
    const Reply reply = link.SendRequest(items);
    EXPECT_EQ(reply.status, ReplyStatus::Unreadable);
    EXPECT_EQ(peer.Requests().size(), 2u);  // the request and one part, not an endless loop
    peer.Stop();
}

TEST_F(ServerLinkTest, EachSplitTransferLimitFailsWithItsOwnReason) {
    Bytes random(200000, '\0');
    uint32_t seed = 7;
    // A fixed seed gives the same bytes in every run. The product wraps modulo 2^32, and the shift
    // skips the low bits, which repeat quickly in such a generator and would let the data
    // compress. The first step gives 3429651764, and so the byte 0x6C.
    for (auto& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    const Bytes randomFrame = CompressFrame(random);  // about 200 KB: 49 parts of 4096
    // The damaged row keeps 5000 good bytes, so with parts of 4096 the first part arrives intact
    // and the damage starts within the second.
    struct Case {
        const char* name;
        Bytes frame;
        size_t partSize;
        // The values are parts, bytes and milliseconds, in that order. A row that tests one limit
        // leaves the others wide: "parts" allows 3 of the 49 parts but 60 s, so no other limit can
        // trip first.
        SplitTransferLimits limits;
        // At 300 ms a part, 49 parts would take about 14.7 s against a limit of 1 s. No single
        // part is slow, so it is the total that has to be measured.
        int partDelayMs;
        ReplyStatus status;
        std::string reason;
        size_t partsAsked;  // part requests sent before the transfer gave up (0: not counted)
    } cases[] = {
        {"parts",
         randomFrame,
         4096,
         {3, kMaxAnswerBytes, 60000},
         0,
         ReplyStatus::TooLarge,
         "the split answer has more than 3 parts",
         3},
        // The first part's header states more than the limit: the transfer ends there.
        {"bytes stated",
         randomFrame,
         4096,
         {1000, 64 << 10, 60000},
         0,
         ReplyStatus::TooLarge,
         "the split answer is larger than 64 KiB",
         1},
        // States 40000 bytes but inflates to 1 MiB of zeros: stopped at the limit, long before the last part.
        {"bytes inflated",
         testpeer::ZeroFrame(40000, 1 << 20),
         16,
         {100000, 64 << 10, 60000},
         0,
         ReplyStatus::TooLarge,
         "the split answer is larger than 64 KiB",
         0},
        {"whole time",
         randomFrame,
         4096,
         {1000, kMaxAnswerBytes, 1000},
         300,
         ReplyStatus::TimedOut,
         "the split answer took longer than 1 s",
         0},
        {"damaged",
         randomFrame.substr(0, 5000) + Bytes(5000, 'x'),
         4096,
         {},
         0,
         ReplyStatus::Unreadable,
         "the answer did not open: a split answer did not decompress",
         0},
    };
    for (const Case& c : cases) {
        // Hides the fixture's peer: each case gets its own, so its request count starts at zero.
        TestPeer peer;
        peer.SetPartDelayMs(c.partDelayMs);
        peer.SetScript([&](TestPeer& p, const Request& r) { p.AnswerSplitFrame(r, c.frame, c.partSize); });
        ServerLink client;
        LinkSettings settings;
        settings.address = "127.0.0.1";
        settings.port = peer.Port();
        settings.split = c.limits;
        ASSERT_TRUE(client.SetUp(settings, [](NoticeKind) {}));
        const Reply reply = client.SendRequest({TextItem("通讯_获取线路信息"), Bytes()});
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(DescribeReply(reply), c.reason) << c.name;
        EXPECT_EQ(reply.bytes, "") << c.name;
        // The server received the command and began to answer it, so a failed transfer must not
        // look like a request that never got there.
        EXPECT_TRUE(reply.MayHaveArrived()) << c.name;
        // Leaves out the original request, so that just the part requests are counted.
        const size_t partsAsked = peer.Requests().size() - 1;
        if (c.partsAsked > 0) {
            EXPECT_EQ(partsAsked, c.partsAsked) << c.name;
        }
        if (c.status == ReplyStatus::TimedOut) {
            EXPECT_GE(reply.waitMs, c.limits.maxMs) << c.name;  // the time taken
        }
        if (std::string(c.name) == "bytes inflated") {
            // Fewer requests than the frame has full parts shows that the data is inflated as it
            // comes in and the transfer is cut off midway, not after everything was collected.
            EXPECT_LT(partsAsked, c.frame.size() / c.partSize) << c.name;
        }
        client.Close();
        peer.Stop();
    }
}
