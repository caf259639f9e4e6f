/*
 * Turns each line server command into a request record, sends it with internal::Call and reshapes
 * the decoded answer for the caller. Commands answered by a bare result code go through AsVerdict;
 * the rest take their data out of the answer record. Status and reason travel along through With,
 * so a lost or unreadable answer keeps its cause.
 */
#include "commands/servers.h"

#include "commands/request.h"

namespace qmesh::commands {

DataResult<ServerArray> FetchServerRecords(link::RequestSender& link, bool full) {
    auto answer = internal::Call(link, protocol::GetServersRequest{full});
    // Without an answer the record holds only defaults, so nothing is parsed and the failure's
    // status and reason go back with an empty array.
    if (!answer.Answered()) return answer.With(protocol::Returned{}, ServerArray{});
    return answer.With(protocol::Returned::Yes,
                       ServerArray{formats::ParseServerListing(answer.value.listing), answer.value.clock});
}

Result<protocol::SaveServerCode> SaveServer(link::RequestSender& link, const ServerConfig& config) {
    return internal::AsVerdict(internal::Call(link, config));
}

Result<protocol::DeleteServerCode> DeleteServer(link::RequestSender& link, std::string_view nodeName) {
    return internal::AsVerdict(internal::Call(link, protocol::DeleteServerRequest{std::string(nodeName)}));
}

Result<protocol::DomainFilterCode, std::string> GetDomainFilter(link::RequestSender& link, std::string_view nodeName) {
    auto answer = internal::Call(link, protocol::GetDomainFilterRequest{std::string(nodeName)});
    // The default code is a filler: Ok() and Is() test Answered() first, so it cannot pass for a
    // verdict.
    if (!answer.Answered()) return answer.With(protocol::DomainFilterCode{}, std::string());
    return answer.With(answer.value.code, std::move(answer.value.filter));
}

Result<protocol::SetDomainFilterCode> SetDomainFilter(link::RequestSender& link, std::string_view nodeName,
                                                      std::string_view filterList) {
    return internal::AsVerdict(
        internal::Call(link, protocol::SetDomainFilterRequest{std::string(nodeName), std::string(filterList)}));
}

DataResult<std::string> SyncAllServers(link::RequestSender& link) {
    auto answer = internal::Call(link, protocol::SyncAllServersRequest{});
    // Its item 1 is not read: the message says which servers could not be reached.
    return answer.With(answer.code, std::move(answer.value.message));
}

}  // namespace qmesh::commands
