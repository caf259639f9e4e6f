#include "commands/servers.h"

#include "commands/request.h"
#include "protocol/answer_words.h"
#include "support/text.h"

namespace qmesh::commands {

DataResult<ServerArray> FetchServerRecords(link::RequestSender& link, bool full) {
    auto answer = internal::Call(link, protocol::GetServersRequest{full});
    if (!answer.Answered()) return answer.With(protocol::Returned{}, ServerArray{});
    // Split the GBK bytes: part 3 is a binary date-time, which a text conversion would damage.
    static const std::string separator = support::Utf8ToGbk(protocol::kServerArraySeparator);
    static const std::string tag = support::Utf8ToGbk(protocol::kServerArrayTag);
    const auto parts = support::SplitText(answer.value, separator);
    if (parts.size() != 3 || link::ItemTextBytes(parts[0]) != tag)
        return answer.Unreadable<protocol::Returned, ServerArray>("not a server array");
    return answer.With(protocol::Returned::Yes, ServerArray{formats::ParseServerListing(support::GbkToUtf8(parts[1])),
                                                            link::ItemDateTime(parts[2])});
}

Result<protocol::SaveServerCode> SaveServer(link::RequestSender& link, const ServerConfig& config) {
    return internal::AsCode<protocol::SaveServerCode>(internal::Call(
        link, protocol::SaveServerRequest{config.nodeName, config.manageAddress, support::JoinText(config.entryIps, "|"),
                                          config.pricePerDay, config.upLimit, config.downLimit, config.connectionLimit,
                                          config.socks5Port, config.httpPort}));
}

Result<protocol::DeleteServerCode> DeleteServer(link::RequestSender& link, std::string_view nodeName) {
    return internal::AsCode<protocol::DeleteServerCode>(
        internal::Call(link, protocol::DeleteServerRequest{std::string(nodeName)}));
}

Result<protocol::DomainFilterCode, std::string> GetDomainFilter(link::RequestSender& link, std::string_view nodeName) {
    auto answer = internal::Call(link, protocol::GetDomainFilterRequest{std::string(nodeName)});
    if (!answer.Answered()) return answer.With(protocol::DomainFilterCode{}, std::string());
    return answer.With(static_cast<protocol::DomainFilterCode>(link::ItemInt(answer.value[0])),
                       link::ItemText(answer.value[1]));
}

Result<protocol::SetDomainFilterCode> SetDomainFilter(link::RequestSender& link, std::string_view nodeName,
                                                      std::string_view filterList) {
    return internal::AsCode<protocol::SetDomainFilterCode>(
        internal::Call(link, protocol::SetDomainFilterRequest{std::string(nodeName), std::string(filterList)}));
}

DataResult<std::string> SyncAllServers(link::RequestSender& link) {
    auto answer = internal::Call(link, protocol::SyncAllServersRequest{});
    return answer.With(protocol::Returned::Yes, answer.Answered() ? link::ItemText(answer.value[1]) : std::string());
    // item 1 is not read
}

}  // namespace qmesh::commands
