#include "commands/servers.h"

#include "commands/request.h"
#include "link/frames.h"
#include "support/text.h"

namespace qmesh::commands {

ServerArrayAnswer FetchServerRecords(link::RequestSender& link, bool full) {
    link::Bytes answer = internal::Send(link, Command::GetServers, {link::BoolItem(full)});
    if (answer.empty()) return {};
    const link::Bytes text = link::DecompressFrame(answer);
    // Split the GBK bytes: part 3 is a binary date-time, which a text conversion would damage.
    static const std::string separator = support::Utf8ToGbk("&分割分割分割&");
    static const std::string tag = support::Utf8ToGbk("返回数据");
    const auto parts = support::SplitText(text, separator);
    if (parts.size() != 3 || link::ItemTextBytes(parts[0]) != tag) return {};

    ServerArrayAnswer out;
    out.ok = true;
    out.records = servers::ParseServerListing(support::GbkToUtf8(parts[1]));
    out.clock = link::ItemDateTime(parts[2]);
    return out;
}

int32_t SaveServer(link::RequestSender& link, const ServerConfig& config) {
    return internal::ReadInteger(internal::Send(
        link, Command::SaveServer,
        {link::TextItem(config.nodeName), link::TextItem(config.manageAddress),
         link::TextItem(support::JoinText(config.entryIps, "|")), link::RealItem(config.pricePerDay),
         link::TextItem(config.upLimit), link::TextItem(config.downLimit), link::TextItem(config.connectionLimit),
         link::TextItem(config.socks5Port), link::TextItem(config.httpPort)}));
}

int32_t DeleteServer(link::RequestSender& link, std::string_view nodeName) {
    return internal::ReadInteger(internal::Send(link, Command::DeleteServer, {link::TextItem(nodeName)}));
}

DomainFilterAnswer GetDomainFilter(link::RequestSender& link, std::string_view nodeName) {
    link::Bytes answer = internal::Send(link, Command::GetDomainFilter, {link::TextItem(nodeName)});
    DomainFilterAnswer out;
    link::ItemList items;
    if (!internal::ReadList(answer, Info(Command::GetDomainFilter).listItems, items)) return out;
    out.result = link::ItemInt(items[0]);
    out.text = link::ItemText(items[1]);
    return out;
}

int32_t SetDomainFilter(link::RequestSender& link, std::string_view nodeName, std::string_view filterList) {
    return internal::ReadInteger(
        internal::Send(link, Command::SetDomainFilter, {link::TextItem(nodeName), link::TextItem(filterList)}));
}

SyncAnswer SyncAllServers(link::RequestSender& link) {
    link::Bytes answer = internal::Send(link, Command::SyncAllServers, {});
    link::ItemList items;
    if (!internal::ReadList(answer, Info(Command::SyncAllServers).listItems, items)) return {};
    return {true, link::ItemText(items[1])};
}

}  // namespace qmesh::commands
