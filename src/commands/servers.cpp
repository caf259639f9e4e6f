#include "commands/servers.h"

#include "commands/request.h"
#include "support/text.h"

namespace qmesh::commands {

Result<ServerArray> FetchServerRecords(link::RequestSender& link, bool full) {
    auto answer = internal::Call<Command::GetServers>(link, link::BoolItem(full));
    if (!answer.Ok()) return answer.With(kNoAnswer, ServerArray{});
    // Split the GBK bytes: part 3 is a binary date-time, which a text conversion would damage.
    static const std::string separator = support::Utf8ToGbk("&分割分割分割&");
    static const std::string tag = support::Utf8ToGbk("返回数据");
    const auto parts = support::SplitText(answer.value, separator);
    if (parts.size() != 3 || link::ItemTextBytes(parts[0]) != tag) return answer.With(kNoAnswer, ServerArray{});
    return answer.With(kOk, ServerArray{formats::ParseServerListing(support::GbkToUtf8(parts[1])),
                                        link::ItemDateTime(parts[2])});
}

Result<> SaveServer(link::RequestSender& link, const ServerConfig& config) {
    return internal::Call<Command::SaveServer>(
        link, link::TextItem(config.nodeName), link::TextItem(config.manageAddress),
        link::TextItem(support::JoinText(config.entryIps, "|")), link::RealItem(config.pricePerDay),
        link::TextItem(config.upLimit), link::TextItem(config.downLimit), link::TextItem(config.connectionLimit),
        link::TextItem(config.socks5Port), link::TextItem(config.httpPort));
}

Result<> DeleteServer(link::RequestSender& link, std::string_view nodeName) {
    return internal::Call<Command::DeleteServer>(link, link::TextItem(nodeName));
}

Result<std::string> GetDomainFilter(link::RequestSender& link, std::string_view nodeName) {
    auto answer = internal::Call<Command::GetDomainFilter>(link, link::TextItem(nodeName));
    if (!answer.Ok()) return answer.With(kNoAnswer, std::string());
    return answer.With(link::ItemInt(answer.value[0]), link::ItemText(answer.value[1]));
}

Result<> SetDomainFilter(link::RequestSender& link, std::string_view nodeName, std::string_view filterList) {
    return internal::Call<Command::SetDomainFilter>(link, link::TextItem(nodeName), link::TextItem(filterList));
}

Result<std::string> SyncAllServers(link::RequestSender& link) {
    auto answer = internal::Call<Command::SyncAllServers>(link);
    if (!answer.Ok()) return answer.With(kNoAnswer, std::string());
    return answer.With(kOk, link::ItemText(answer.value[1]));  // item 1 is not read
}

}  // namespace qmesh::commands
