#pragma once
// Line server commands: the server listing with the server clock, saving and deleting a server, its blocked-domain
// list, and the resynchronisation of all line servers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.h"
#include "link/server_link.h"
#include "formats/server_listing.h"

namespace qmesh::commands {

struct ServerArray {
    std::vector<formats::ServerRecord> records;  // listing order
    double clock = 0.0;                          // the server clock, OLE automation date
};

/// "通讯_获取服务器数组" (FetchServerRecords): `full` is false for the plain directory refresh, true for every other
/// caller. Fails (kNoAnswer) unless the decompressed answer splits at "&分割分割分割&" into exactly 3 parts, the
/// first being "返回数据"; then part 2 is the server listing and part 3 the server clock.
Result<ServerArray> FetchServerRecords(link::RequestSender& link, bool full);

/// The arguments of "通讯_添加服务器配置".
struct ServerConfig {
    std::string nodeName;
    std::string manageAddress;          // IP text ":" port
    std::vector<std::string> entryIps;  // sent joined by "|" (empty entries included)
    double pricePerDay = 0.0;
    std::string upLimit;  // the limits and ports travel as the texts the operator typed
    std::string downLimit;
    std::string connectionLimit;
    std::string socks5Port;
    std::string httpPort;
};

/// "通讯_添加服务器配置": 1 added, 2 existing server changed, -1 no answer, -2 the central server could not reach
/// the line server, -3 refused.
Result<> SaveServer(link::RequestSender& link, const ServerConfig& config);

/// "通讯_删除服务器": 1 deleted, -1 no answer, -2 the server configuration no longer exists.
Result<> DeleteServer(link::RequestSender& link, std::string_view nodeName);

/// "通讯_获取域名过滤列表" of one line server: code 1 with the filter text (JSON; "data.list" is the array of blocked
/// domains and IPs), the server's item 1 otherwise.
Result<std::string> GetDomainFilter(link::RequestSender& link, std::string_view nodeName);

/// "通讯_设置域名过滤列表": `filterList` holds one domain or IP per line. 1 saved, -1 no answer, -2 saving failed,
/// -3 the central server could not reach the line server.
Result<> SetDomainFilter(link::RequestSender& link, std::string_view nodeName, std::string_view filterList);

/// "通讯_同步所有线路服务器", with a wait of 30 seconds: code 1 whenever the answer is a list of exactly 2 items, with
/// item 2 as the message for the caller to show.
Result<std::string> SyncAllServers(link::RequestSender& link);

}  // namespace qmesh::commands
