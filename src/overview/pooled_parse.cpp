#include "overview/pooled_parse.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>

#include "support/text.h"

namespace qmesh::overview {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSubmitRetry{10};
constexpr std::chrono::milliseconds kIdlePoll{80};

// The parse lock: one pooled parse at a time (parses run on worker threads, never nested).
std::mutex& ParseLock() {
    static std::mutex lock;
    return lock;
}

// What one parse shares with its tasks. It lives on the caller's stack until every submitted task has returned.
// The record array reserves room for as many records as the listing could hold before any task runs and never
// grows beyond it, so it never moves: a task claims the places of its block's records under the append lock
// (they are made there), then fills them alone.
struct ParseJob {
    bool countOnly = false;           // count the lines, make no records
    std::atomic<size_t> counted{0};   // lines counted when countOnly
    std::vector<LineRecord> records;  // only ever resized within its capacity
    LineRecord* places = nullptr;     // records.data(), fixed for the whole parse

    std::mutex appendLock;
    std::vector<std::vector<LineRecord>> overflow;  // blocks that found no room (the bound makes this not happen)

    std::mutex doneLock;
    size_t pending = 0;  // tasks submitted and not yet returned
    support::IdleWaiter* waiter = nullptr;
};

struct BlockTask {
    ParseJob* job = nullptr;
    std::string_view block;
};

void RunBlockTask(void* argument) {
    const auto* task = static_cast<const BlockTask*>(argument);
    ParseJob& job = *task->job;
    size_t count = 0;
    ForEachLineOfBlock(task->block, [&](const LineView&) { ++count; });
    if (job.countOnly) {
        job.counted += count;
    } else if (count > 0) {
        size_t at = 0;
        bool room = false;
        {
            std::lock_guard lock(job.appendLock);
            at = job.records.size();
            room = job.records.capacity() - at >= count;
            if (room) job.records.resize(at + count);
        }
        if (room) {
            ForEachLineOfBlock(task->block, [&](const LineView& line) { AssignRecord(line, job.places[at++]); });
        } else {
            std::vector<LineRecord> local;
            AppendBlockRecords(task->block, local);
            std::lock_guard lock(job.appendLock);
            job.overflow.push_back(std::move(local));
        }
    }
    // Under the lock, so the caller cannot end the parse (and destroy the waiter) while Wake() runs.
    std::lock_guard lock(job.doneLock);
    if (--job.pending == 0) job.waiter->Wake();
}

}  // namespace

std::string IpProjectKey(std::string_view addressOrIp, std::string_view project) {
    const std::string_view ip = addressOrIp.substr(0, addressOrIp.find('/'));
    std::string key;
    key.reserve(ip.size() + 1 + project.size());
    key.append(ip).append("/").append(project);
    return key;
}

PooledParseResult ParseLineListingPooled(std::string_view listing, bool wantKeySet, support::IdleWaiter* waiter) {
    support::WorkerPool* pool = support::ProcessWorkerPool();
    if (!pool) return {};
    return ParseLineListingPooled(*pool, listing, wantKeySet, waiter);
}

namespace {

PooledParseResult RunPooledParse(support::WorkerPool& pool, std::string_view listing, bool countOnly, bool wantKeySet,
                                 support::IdleWaiter* waiter) {
    std::lock_guard lock(ParseLock());
    std::unique_ptr<support::IdleWaiter> blocking;
    if (!waiter) {
        blocking = support::MakeBlockingWaiter();
        waiter = blocking.get();
    }
    ParseJob job;
    job.waiter = waiter;
    job.countOnly = countOnly;
    if (!countOnly) job.records.reserve(EstimateListingLines(listing));
    job.places = job.records.data();

    // The tasks view the blocks in the caller's listing, which outlives them: the parse returns only when every
    // submitted task has.
    std::vector<BlockTask> tasks;
    for (const std::string_view block : support::SplitText(listing, kBlockSeparator)) tasks.push_back({&job, block});

    bool complete = true;
    for (BlockTask& task : tasks) {
        {
            std::lock_guard done(job.doneLock);
            ++job.pending;
        }
        support::SubmitResult result;
        while ((result = pool.Submit(RunBlockTask, &task)) == support::SubmitResult::QueueFull)
            waiter->WaitUntil(Clock::now() + kSubmitRetry);
        if (result != support::SubmitResult::Accepted) {  // the pool stopped: retrying would never end
            std::lock_guard done(job.doneLock);
            --job.pending;
            complete = false;
            break;
        }
    }

    while (true) {
        {
            std::lock_guard done(job.doneLock);
            if (job.pending == 0) break;
        }
        // A stopped pool has no worker left, so no task of this parse can still be running: its tasks were dropped.
        if (pool.State() == support::PoolState::Stopped) {
            complete = false;
            break;
        }
        waiter->WaitUntil(Clock::now() + kIdlePoll);
    }
    if (!complete) return {};

    for (std::vector<LineRecord>& block : job.overflow)
        job.records.insert(job.records.end(), std::make_move_iterator(block.begin()),
                           std::make_move_iterator(block.end()));

    PooledParseResult result;
    result.ok = true;
    result.count = countOnly ? job.counted.load() : job.records.size();
    if (wantKeySet) {
        result.keySet.reserve(job.records.size());
        for (const LineRecord& r : job.records) result.keySet.insert(IpProjectKey(r.address, r.project));
    }
    result.records = std::move(job.records);
    return result;
}

}  // namespace

PooledParseResult ParseLineListingPooled(support::WorkerPool& pool, std::string_view listing, bool wantKeySet,
                                         support::IdleWaiter* waiter) {
    return RunPooledParse(pool, listing, false, wantKeySet, waiter);
}

PooledParseResult CountListedLinesPooled(std::string_view listing, support::IdleWaiter* waiter) {
    support::WorkerPool* pool = support::ProcessWorkerPool();
    if (!pool) return {};
    return RunPooledParse(*pool, listing, true, false, waiter);
}

ServerLineCount CountServerLines(std::string_view listing, std::string_view serverIdentifier, bool allServers,
                                 support::IdleWaiter* waiter) {
    const PooledParseResult parsed = CountListedLinesPooled(listing, waiter);
    ServerLineCount result;
    result.poolFailed = !parsed.ok;
    result.count = parsed.count;
    result.message.append("查询服务器范围：")
        .append(allServers ? kAllServersRange : serverIdentifier)
        .append("\r\n\r\n共 ")
        .append(std::to_string(result.count))
        .append(" 条线路记录");
    return result;
}

}  // namespace qmesh::overview
