#pragma once
// The rules of the server settings page without its widgets: the field checks of a server configuration, the
// fields shown for a record, the blocked-domain list text, and the texts of every outcome.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "commands/servers.h"
#include "commands/settle.h"
#include "formats/server_listing.h"

namespace qmesh::servers {

/// The texts of the configuration fields, as typed. `ipList` separates its lines by "\r\n".
struct ServerFields {
    std::string ip;           // 设置_IP
    std::string port;         // 设置_端口
    std::string nodeName;     // 设置_别名
    std::string price;        // 设置_价格
    std::string connections;  // 设置_连接数
    std::string up;           // 设置_带宽_上
    std::string down;         // 设置_带宽_下
    std::string socks5Port;   // 设置_sock5端口
    std::string httpPort;     // 设置_http端口
    std::string ipList;       // 设置_IP列表

    friend bool operator==(const ServerFields&, const ServerFields&) = default;
};

/// A message with its title.
struct PageMessage {
    std::string text;
    std::string title;

    friend bool operator==(const PageMessage&, const PageMessage&) = default;
};

/// The outcome of the checks before a save: the first failing check's message (title "参数缺失"), or the
/// configuration to send. Every line break of the IP list becomes one "|" between entries, so blank lines are
/// sent as empty entries.
struct ConfigCheck {
    std::optional<std::string> error;
    commands::ServerConfig config;
};
ConfigCheck CheckServerConfig(const ServerFields& fields);

/// The fields that show `record`: nullopt when its manageAddress does not split at ":" into two parts. A price
/// not above 0 shows as 1, a bandwidth or connection limit below 1 as -1; each non-empty IP ends in "\r\n".
std::optional<ServerFields> FieldsOfRecord(const formats::ServerRecord& record);

/// The node name of a check list item ("manageAddress&nodeName"): nullopt unless it splits at "&" into exactly
/// two parts.
std::optional<std::string> NodeNameOfItem(std::string_view item);

/// The blocked-domain list of a "通讯_获取域名过滤列表" answer: each non-empty string of "data.list" followed by
/// "\r\n"; empty when the text is no JSON of that shape.
std::string FilterListText(std::string_view json);

/// The message after a save, by its result code.
PageMessage SaveResultMessage(const commands::Result<protocol::SaveServerCode>& result);

/// The activity-log line of one deleted item; nullopt for results that are not logged.
std::optional<std::string> DeleteLogLine(std::string_view item,
                                         const commands::Result<protocol::DeleteServerCode>& result);
/// The summary of a delete run; a stopped run says so (commands::StoppedRunText).
std::string DeleteSummary(int successes, int failures, int unknown = 0, size_t notDone = 0);

/// The message after saving the filter list to one server; nullopt for results that show nothing.
std::optional<PageMessage> FilterSaveMessage(const commands::Result<protocol::SetDomainFilterCode>& result);
/// The activity-log line of one server of a save to all; nullopt for results that are not logged.
std::optional<std::string> FilterToAllLogLine(std::string_view item,
                                              const commands::Result<protocol::SetDomainFilterCode>& result);
/// The summary of a save to all servers; a stopped run says so (commands::StoppedRunText).
std::string FilterToAllSummary(int successes, int failures, int unknown = 0, size_t notDone = 0);

// The same texts for a settled change: a change found made by its read-back reads as made, one of unknown outcome
// says so (commands::kUnknownOutcomeText), the others as their last answer.
using SaveSettlement = commands::Settlement<commands::Result<protocol::SaveServerCode>>;
using DeleteSettlement = commands::Settlement<commands::Result<protocol::DeleteServerCode>>;
using FilterSettlement = commands::Settlement<commands::Result<protocol::SetDomainFilterCode>>;
PageMessage SaveResultMessage(const SaveSettlement& settled);
std::optional<std::string> DeleteLogLine(std::string_view item, const DeleteSettlement& settled);
std::optional<PageMessage> FilterSaveMessage(const FilterSettlement& settled);
std::optional<std::string> FilterToAllLogLine(std::string_view item, const FilterSettlement& settled);

/// The message after a sync request.
PageMessage SyncMessage(const commands::DataResult<std::string>& answer);

}  // namespace qmesh::servers
