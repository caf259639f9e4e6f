#pragma once
// Line server commands: the server listing with the server clock, saving and deleting a server, its blocked-domain
// list, and the resynchronisation of all line servers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.h"
#include "formats/server_listing.h"
#include "link/server_link.h"
#include "protocol/requests.h"

namespace qmesh::commands {

struct ServerArray {
    std::vector<formats::ServerRecord> records;  // listing order
    double clock = 0.0;                          // the server clock, OLE automation date
};

/// "通讯_获取服务器数组" (FetchServerRecords): `full` is false for the plain directory refresh, true for every other
/// caller. No answer (Unreadable) unless the decompressed answer splits at "&分割分割分割&" into exactly 3 parts, the
/// first being "返回数据"; then part 2 is the server listing and part 3 the server clock.
DataResult<ServerArray> FetchServerRecords(link::RequestSender& link, bool full);

/// The arguments of "通讯_添加服务器配置": the entry IPs joined by "|" (empty entries included), the limits and ports
/// as the texts the operator typed.
using ServerConfig = protocol::SaveServerRequest;

/// "通讯_添加服务器配置".
Result<protocol::SaveServerCode> SaveServer(link::RequestSender& link, const ServerConfig& config);

/// "通讯_删除服务器".
Result<protocol::DeleteServerCode> DeleteServer(link::RequestSender& link, std::string_view nodeName);

/// "通讯_获取域名过滤列表" of one line server: the server's item 1 as the code, with the filter text (JSON;
/// "data.list" is the array of blocked domains and IPs).
Result<protocol::DomainFilterCode, std::string> GetDomainFilter(link::RequestSender& link, std::string_view nodeName);

/// "通讯_设置域名过滤列表": `filterList` holds one domain or IP per line.
Result<protocol::SetDomainFilterCode> SetDomainFilter(link::RequestSender& link, std::string_view nodeName, std::string_view filterList);

/// "通讯_同步所有线路服务器", with a wait of 30 seconds: answered whenever the answer is a list of exactly 2 items, with
/// item 2 as the message for the caller to show.
DataResult<std::string> SyncAllServers(link::RequestSender& link);

}  // namespace qmesh::commands
