/*
 * Checks the pooled parse of a line listing against the serial ParseLineListing, which serves as
 * the reference. Listing builds the input, and as blocks may come back in another order, ByServer
 * groups both results by server before they are compared. The tests of a full or stopped pool
 * occupy its one thread with a Hold and pass their own waiter, whose WaitUntil releases the Hold
 * once the parse has to wait. Others cover parses from several threads, scrambled input and the
 * line count.
 */
#include "overview/pooled_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <random>
#include <thread>

#include "support/text.h"

using namespace qmesh::overview;
using namespace qmesh::support;

namespace {

// A listing of `blocks` server blocks "s<b>&node<b>" with `perBlock` lines each; every fifth line is malformed
// and the third block is malformed whole.
std::string Listing(int blocks, int perBlock) {
    std::string out;
    for (int b = 0; b < blocks; ++b) {
        if (b) out += "#&3#";
        // The extra "#&1#x" gives the third block two header separators instead of one, the same
        // shape as "a#&1#b#&1#c" below, so the parser drops the block with all its lines.
        out += "s" + std::to_string(b) + "&node" + std::to_string(b) + (b == 2 ? "#&1#x#&1#" : "#&1#");
        for (int i = 0; i < perBlock; ++i) {
            if (i) out += "#&2#";
            const std::string n = std::to_string(b) + "-" + std::to_string(i);
            // A line has 14 fields. The empty 13th is accepted, but an empty last one drops the
            // line, which happens at i = 4, 9, 14 and so on: 7 lines leave 6 records, 60 leave 48.
            // The project cycles through 0, 1, 2 while the address differs for each b and i.
            out += "user" + n + "&_&pw&_&真&_&1&_&-1&_&100&_&200&_&2025-04-01 08:00:00&_&admin&_&" +
                   "2025-03-01 08:00:00&_&项目" + std::to_string(i % 3) + "&_&10.0." + std::to_string(b) + "." +
                   std::to_string(i) + "/1080&_&&_&" + (i % 5 == 4 ? "" : "备注");
        }
    }
    return out;
}

// Records grouped by server, each group in its order.
std::map<std::string, std::vector<LineRecord>> ByServer(const std::vector<LineRecord>& records) {
    std::map<std::string, std::vector<LineRecord>> out;
    // Appending keeps the order within a server, so comparing two such maps ignores the order of
    // the blocks but still catches swapped lines inside one.
    for (const LineRecord& r : records) out[r.server].push_back(r);
    return out;
}

// A task that keeps the pool's thread busy until released, so that the parse has to wait.
struct Hold {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    // Static with a void* argument, so that it can be handed to Submit with the Hold as its
    // context. The predicate makes a Release that comes before the wait count as well.
    static void Run(void* self) {
        auto* hold = static_cast<Hold*>(self);
        std::unique_lock lock(hold->mutex);
        hold->cv.wait(lock, [&] { return hold->released; });
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

// Blocks like the default waiter and notes the threads it waited on.
class NotingWaiter : public IdleWaiter {
public:
    void WaitUntil(std::chrono::steady_clock::time_point deadline) override {
        // Noted before blocking. If the parse never waits, the id stays the default one, which
        // equals that of no running thread.
        m_waitedOn = std::this_thread::get_id();
        m_inner->WaitUntil(deadline);
    }
    void Wake() override { m_inner->Wake(); }
    std::thread::id WaitedOn() const { return m_waitedOn; }

private:
    std::unique_ptr<IdleWaiter> m_inner = MakeBlockingWaiter();
    std::thread::id m_waitedOn;
};

// With minimum and maximum both 1, the pool cannot add a second thread while a Hold blocks the
// first.
PoolSettings OneThread(size_t maxQueued) {
    PoolSettings s;
    s.minThreads = 1;
    s.maxThreads = 1;
    s.maxQueued = maxQueued;
    return s;
}

}  // namespace

TEST(IpProjectKey, IpBeforeTheFirstSlashThenTheProject) {
    EXPECT_EQ(IpProjectKey("1.2.3.4/1080", "游戏A"), "1.2.3.4/游戏A");
    EXPECT_EQ(IpProjectKey("1.2.3.4", "游戏A"), "1.2.3.4/游戏A");  // the preview's bare candidate IP
    EXPECT_EQ(IpProjectKey("a/b/c", ""), "a/");
    EXPECT_EQ(IpProjectKey("", ""), "/");
}

TEST(ParseLineListingPooled, GivesTheSerialRecordsBlockByBlock) {
    const std::string listing = Listing(40, 60);
    const std::vector<LineRecord> serial = ParseLineListing(listing);
    // 40 blocks less the malformed third, and 60 lines less the 12 with an empty last field.
    ASSERT_EQ(serial.size(), 39u * 48u);
    const PooledParseResult pooled = ParseLineListingPooled(listing, false);
    ASSERT_TRUE(pooled.ok);
    EXPECT_EQ(pooled.records.size(), serial.size());
    EXPECT_EQ(ByServer(pooled.records), ByServer(serial));
    EXPECT_TRUE(pooled.keySet.empty());
}

TEST(ParseLineListingPooled, FillsTheKeySetOnRequest) {
    const std::string listing = Listing(3, 7);
    const PooledParseResult pooled = ParseLineListingPooled(listing, true);
    ASSERT_TRUE(pooled.ok);
    IpProjectSet expected;
    for (const LineRecord& r : ParseLineListing(listing)) expected.insert(IpProjectKey(r.address, r.project));
    EXPECT_EQ(pooled.keySet, expected);
    EXPECT_TRUE(pooled.keySet.count("10.0.1.3/项目0"));
    EXPECT_FALSE(pooled.keySet.count("10.0.1.3/项目1"));
}

TEST(ParseLineListingPooled, EmptyOrMalformedListingsYieldNothing) {
    for (const char* listing : {"", "#&3#", "server", "a#&1#b#&1#c"}) {
        const PooledParseResult pooled = ParseLineListingPooled(listing, true);
        EXPECT_TRUE(pooled.ok) << listing;
        EXPECT_TRUE(pooled.records.empty()) << listing;
        EXPECT_TRUE(pooled.keySet.empty()) << listing;
    }
}

TEST(ParseLineListingPooled, OffersRefusedBlocksAgainThroughTheWaiter) {
    WorkerPool pool;
    ASSERT_TRUE(pool.Create(OneThread(1)));  // one thread, one queued task
    Hold hold;
    // Until the Hold is released the pool can take at most one more task, so a listing of 50
    // blocks is sure to meet a refusal.
    ASSERT_EQ(pool.Submit(&Hold::Run, &hold), SubmitResult::Accepted);
    const std::string listing = Listing(50, 20);
    struct ReleasingWaiter : NotingWaiter {
        explicit ReleasingWaiter(Hold& hold) : m_hold(hold) {}
        void WaitUntil(std::chrono::steady_clock::time_point deadline) override {
            m_hold.Release();  // the second block found the queue full: now let the pool work
            NotingWaiter::WaitUntil(deadline);
        }
        Hold& m_hold;
    } waiter(hold);
    const PooledParseResult pooled = ParseLineListingPooled(pool, listing, false, &waiter);
    ASSERT_TRUE(pooled.ok);
    EXPECT_EQ(ByServer(pooled.records), ByServer(ParseLineListing(listing)));
    // Holds only if the parse did wait, and did so on the calling thread.
    EXPECT_EQ(waiter.WaitedOn(), std::this_thread::get_id());
}

TEST(ParseLineListingPooled, APoolStoppedDuringTheParseEndsItWithNothing) {
    WorkerPool pool;
    ASSERT_TRUE(pool.Create(OneThread(1)));
    Hold hold;
    ASSERT_EQ(pool.Submit(&Hold::Run, &hold), SubmitResult::Accepted);
    std::thread stopper;
    struct StoppingWaiter : NotingWaiter {
        StoppingWaiter(WorkerPool& pool, Hold& hold, std::thread& stopper)
            : m_pool(pool), m_hold(hold), m_stopper(stopper) {}
        void WaitUntil(std::chrono::steady_clock::time_point deadline) override {
            // The stopper stays joinable until the test joins it, so the stop is started once;
            // assigning to a joinable std::thread would end the program.
            if (!m_stopper.joinable()) {  // the queue is full: stop the pool, dropping the queued blocks
                // Stop runs on a thread of its own while the Hold still blocks the worker. The
                // Hold is released only after the state has left Running; any earlier, the worker
                // could go on to the queued blocks and the parse might finish normally.
                m_stopper = std::thread([this] { m_pool.Stop(kStopDropQueued); });
                while (m_pool.State() == PoolState::Running) std::this_thread::yield();
                m_hold.Release();
            }
            NotingWaiter::WaitUntil(deadline);
        }
        WorkerPool& m_pool;
        Hold& m_hold;
        std::thread& m_stopper;
    } waiter(pool, hold, stopper);
    const PooledParseResult pooled = ParseLineListingPooled(pool, Listing(20, 5), true, &waiter);
    stopper.join();
    EXPECT_FALSE(pooled.ok);
    EXPECT_TRUE(pooled.records.empty());
    EXPECT_EQ(pool.State(), PoolState::Stopped);
}

TEST(ParseLineListingPooled, APoolThatDoesNotRunYieldsNothingAndDoesNotHang) {
    WorkerPool pool;
    PooledParseResult pooled = ParseLineListingPooled(pool, Listing(3, 5), true);
    EXPECT_FALSE(pooled.ok);
    EXPECT_TRUE(pooled.records.empty());

    // Second case: a pool that did run but was drained and stopped must refuse the parse just like
    // one never created.
    ASSERT_TRUE(pool.Create(OneThread(100)));
    ASSERT_TRUE(pool.Stop(kStopDrainAndWait));
    pooled = ParseLineListingPooled(pool, Listing(3, 5), true);
    EXPECT_FALSE(pooled.ok);
    EXPECT_TRUE(pooled.keySet.empty());
    EXPECT_EQ(kPoolFailedMessage, "创建线程池失败！");
    EXPECT_EQ(kPoolFailedTitle, "解析线路信息错误");
}

TEST(ParseLineListingPooled, ParsesFromSeveralThreadsAtOnce) {
    const std::string listing = Listing(10, 30);
    const auto expected = ByServer(ParseLineListing(listing));
    std::vector<std::thread> threads;
    std::vector<PooledParseResult> results(4);
    // The vector has its full size before the first thread starts, so each thread writes its own
    // element without a lock and no element moves. Capturing the loop's reference by reference
    // binds the element itself, which outlives the iteration.
    for (auto& result : results) threads.emplace_back([&] { result = ParseLineListingPooled(listing, true); });
    for (auto& t : threads) t.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(ByServer(result.records), expected);
    }
}

TEST(ParseLineListingPooled, AgreesWithTheSerialParseOnScrambledListings) {
    // Listings glued from separator fragments, overlapping ones included, and short parts: the room made for
    // the records before the tasks run must always suffice.
    const std::string line = "u&_&p&_&真&_&1&_&-1&_&1&_&2&_&2025-04-01 08:00:00&_&c&_&d&_&p&_&1.1.1.1/1&_&&_&r";
    // "#&2#&3#" and "&_&_&" hold two separators that share a character, and neighbouring pieces
    // can form new ones, as "#" followed by "&3#" gives "#&3#".
    const char* pieces[] = {"#&3#",  "#&1#", "#&2#", "&_&",        "#&", "&3#", "#&2#&3#",
                            "&_&_&", "a",    "真",   line.c_str(), "",   "#",   "s#&1#"};
    // The fixed seed gives the same 300 listings on each run, so a failure can be repeated.
    std::mt19937 random(7);
    int withLines = 0;
    for (int round = 0; round < 300; ++round) {
        std::string listing;
        const int length = static_cast<int>(random() % 120);
        for (int i = 0; i < length; ++i) listing += pieces[random() % std::size(pieces)];
        const auto serial = ParseLineListing(listing);
        ASSERT_GE(EstimateListingLines(listing), serial.size()) << listing;
        const PooledParseResult pooled = ParseLineListingPooled(listing, true);
        ASSERT_TRUE(pooled.ok);
        ASSERT_EQ(ByServer(pooled.records), ByServer(serial)) << listing;
        withLines += !serial.empty();
    }
    EXPECT_GT(withLines, 50);  // the rounds did produce lines
}

TEST(ParseLineListingPooled, ParsesFromTwoThreadsTakeTurns) {
    // Parses run on worker threads; the parse lock lets one run at a time, each with its own result.
    std::vector<PooledParseResult> results(2);
    std::thread first([&] { results[0] = ParseLineListingPooled(Listing(6, 4), false); });
    std::thread second([&] { results[1] = ParseLineListingPooled(Listing(2, 3), false); });
    first.join();
    second.join();
    ASSERT_TRUE(results[0].ok);
    ASSERT_TRUE(results[1].ok);
    // With 4 and 3 lines a block, none reaches the malformed fifth, and the second listing has no
    // third block.
    EXPECT_EQ(results[0].records.size(), 5u * 4u);  // the third block is malformed
    EXPECT_EQ(results[1].records.size(), 2u * 3u);
}

TEST(CountServerLines, ReportsTheCountAndTheRange) {
    const ServerLineCount one = CountServerLines(Listing(3, 7), "node1", false);
    EXPECT_FALSE(one.poolFailed);
    // The count takes in both well-formed blocks with 6 lines each, not just the block of node1;
    // the name goes into the message.
    EXPECT_EQ(one.count, 2u * 6u);
    EXPECT_EQ(one.message, "查询服务器范围：node1\r\n\r\n共 12 条线路记录");
    EXPECT_EQ(CountServerLines(Utf8ToGbk(Listing(3, 7)), "node1", false).count, 2u * 6u);  // as the server sends it
    const ServerLineCount all = CountServerLines("", "", true);
    EXPECT_EQ(all.count, 0u);
    EXPECT_EQ(all.message, "查询服务器范围：所有服务器\r\n\r\n共 0 条线路记录");
    EXPECT_EQ(kLineCountTitle, "查询结果");
}
