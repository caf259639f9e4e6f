#pragma once
// The pooled parse of a line listing: one task per server block on the worker pool, for the line count and the
// line preview, which also want the set of IP/project keys already sold.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/line_listing.h"
#include "support/worker_pool.h"

namespace qmesh::overview {

// The overview works on the records of the line listing format.
using namespace formats;

/// Keys "entry IP/project" of lines that exist: one IP is sold only once per project.
using IpProjectSet = std::unordered_set<std::string>;

/// The key of a line address or a bare entry IP and a project: the text before the first "/" (all of it
/// without one), then "/", then the project.
std::string IpProjectKey(std::string_view addressOrIp, std::string_view project);

/// The one-sale rule: true when `ip` is already sold for `project` (a line of that project goes out through it).
inline bool SoldForProject(const IpProjectSet& sold, std::string_view ip, std::string_view project) {
    return sold.count(IpProjectKey(ip, project)) != 0;
}

struct PooledParseResult {
    bool ok = false;                  // false: the pool could not be created (or stopped during the parse)
    std::vector<LineRecord> records;  // each block's records in listing order; the blocks in no fixed order
    size_t count = 0;                 // the lines parsed (records.size(), or the count alone)
    IpProjectSet keySet;              // filled only when asked for
};

/// The message (and title) when the pool cannot be created.
inline constexpr std::string_view kPoolFailedMessage = "创建线程池失败！";
inline constexpr std::string_view kPoolFailedTitle = "解析线路信息错误";

/// Parses the listing on the process-wide pool (creating it on first use) with the rules of ParseLineListing.
/// One pooled parse runs at a time in the process. Every block goes to the pool as one task; a task the pool
/// refuses because its queue is full is offered again every 10 ms; then the caller waits until every task of
/// this parse has returned (the last one wakes it; it also looks every 80 ms). Both waits go through `waiter`
/// (a blocking one when null), so a GUI thread can keep its event loop running, and may even start another
/// parse from it. With `wantKeySet` the result also holds IpProjectKey of every record.
/// When the pool cannot be created the result is not ok and holds nothing.
PooledParseResult ParseLineListingPooled(std::string_view listing, bool wantKeySet,
                                         support::IdleWaiter* waiter = nullptr);

/// The same on a given pool. Not ok, and empty, when the pool is not running or stops before every block ran.
PooledParseResult ParseLineListingPooled(support::WorkerPool& pool, std::string_view listing, bool wantKeySet,
                                         support::IdleWaiter* waiter = nullptr);

/// The pooled parse that only counts the lines (no records). The separators are ASCII, which no GBK character
/// holds, so the listing may be in either encoding: GBK as the server sent it counts the same.
PooledParseResult CountListedLinesPooled(std::string_view listing, support::IdleWaiter* waiter = nullptr);

/// The line count of one line server, or of all of them, from the listing the central server sent for it.
struct ServerLineCount {
    bool poolFailed = false;  // show kPoolFailedMessage first; the count then reads 0
    size_t count = 0;
    std::string message;  // "查询服务器范围：" + range + "\r\n\r\n共 " + count + " 条线路记录"
};
inline constexpr std::string_view kLineCountTitle = "查询结果";
inline constexpr std::string_view kAllServersRange = "所有服务器";

/// Counts the records of the listing (either encoding) with the pooled parse. The range of the message is the line
/// server identifier, or "所有服务器" when `allServers` (the first item of 搜索_服务器) is chosen.
ServerLineCount CountServerLines(std::string_view listing, std::string_view serverIdentifier, bool allServers,
                                 support::IdleWaiter* waiter = nullptr);

}  // namespace qmesh::overview
