// Line servers, their blocked-domain lists, the resynchronisation and the project list.
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "central/field_limits.h"
#include "central/handlers.h"
#include "central/text_rules.h"
#include "support/real_tolerance.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

using protocol::DeleteServerCode;
using protocol::DomainFilterAnswer;
using protocol::DomainFilterCode;
using protocol::SaveServerCode;
using protocol::SetDomainFilterCode;

// A node name, management address or entry IP may hold none of the characters that separate them elsewhere.
bool FitsServerField(std::string_view text) {
    return !text.empty() && FitsField(text, kMaxNameBytes) && text.find('&') == std::string_view::npos &&
           text.find('|') == std::string_view::npos && !BreaksListings(text);
}

// Writes the port only on success, so 0 and 65536 leave the caller's value as it was.
bool IsPort(std::string_view text, int32_t* port) {
    auto value = ParseDecimal(text);
    if (!value || *value < 1 || *value > 65535) return false;
    *port = static_cast<int32_t>(*value);
    return true;
}

// A limit: a whole number, where anything below 1 means unlimited (-1).
bool IsLimit(std::string_view text, int32_t* limit) {
    auto value = ParseDecimal(text);
    // The range is checked before the cast to 32 bits, which could otherwise change the value. A
    // parsed 0 or -5 is stored as -1, and 500 stays 500.
    if (!value || *value > INT32_MAX || *value < INT32_MIN) return false;
    *limit = *value < 1 ? -1 : static_cast<int32_t>(*value);
    return true;
}

bool IsManageAddress(std::string_view text) {
    // The address must split into exactly two parts, so a second colon refuses it. The port is
    // parsed only for the check; the record keeps the address as text.
    auto parts = support::SplitText(text, ":");
    int32_t port = 0;
    return parts.size() == 2 && FitsServerField(parts[0]) && IsPort(parts[1], &port);
}

std::string FilterJson(const std::vector<std::string>& list) {
    nlohmann::json json = {{"code", 1}, {"msg", ""}, {"data", {{"list", list}}}};
    // By default dump throws on bytes that are not valid UTF-8; the replace handler writes the
    // replacement character for them, so one odd entry cannot fail the whole answer.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

protocol::ServerArrayAnswer HandleGetServers(HandlerContext& context, const protocol::GetServersRequest& request) {
    const bool full = request.full;
    std::vector<formats::ServerRecord> records;
    for (auto& server : context.store.ListServers()) {
        records.push_back(std::move(server.record));
        // The plain refresh needs only the entries; the IP lists go out with the full flag.
        if (!full) records.back().entryIps = {""};
    }
    context.note = std::to_string(records.size()) + " servers";
    return {formats::BuildServerListing(records), context.now};
}

// Checks the fields first, then contacts the line server, and writes to the store last, so a
// refused or unreachable server leaves the stored record as it was.
SaveServerCode HandleSaveServer(HandlerContext& context, const protocol::SaveServerRequest& request) {
    formats::ServerRecord record;
    record.nodeName = request.nodeName;
    record.manageAddress = request.manageAddress;
    std::set<std::string> seen;
    bool ipsFit = true;
    const std::string& ipList = request.entryIps;
    // The raw text is measured before it is split, which bounds the work of the loop and the size
    // of the set.
    if (!FitsField(ipList, kMaxListBytes)) return SaveServerCode::Refused;
    for (auto ip : support::SplitText(ipList, "|")) {
        if (ip.empty()) continue;  // blank lines of the operator's list
        // One malformed address refuses the whole request; it is not skipped the way an empty
        // piece is.
        ipsFit = ipsFit && IsIpv4(ip);
        // insert reports false for an address seen before, so "a|b|a" is stored as a, b:
        // duplicates go and the operator's order stays.
        if (seen.insert(std::string(ip)).second) record.entryIps.emplace_back(ip);
    }
    record.pricePerDay = request.pricePerDay;
    // The checks also fill the record: IsLimit and IsPort write their fields as they pass. The
    // chain stops at the first failure and leaves later fields unset, so the record may be used as
    // a whole only when fits is true. The price must lie above the tolerance, so zero and anything
    // too close to it are refused.
    const bool fits = FitsServerField(record.nodeName) && IsManageAddress(record.manageAddress) && ipsFit &&
                      !record.entryIps.empty() && std::isfinite(record.pricePerDay) &&
                      record.pricePerDay > support::kRealTolerance && record.pricePerDay <= kMaxPricePerDay &&
                      IsLimit(request.upLimit, &record.upKbps) && IsLimit(request.downLimit, &record.downKbps) &&
                      IsLimit(request.connectionLimit, &record.maxConnections) &&
                      IsPort(request.socks5Port, &record.socks5Port) && IsPort(request.httpPort, &record.httpPort);
    // Set before the verdict, so the note names the node for refused and unreachable servers too.
    context.note = "node " + record.nodeName;
    if (!fits) return SaveServerCode::Refused;
    if (!context.reachLineServer(record)) return SaveServerCode::Unreachable;
    bool added = false;
    if (!context.store.SaveServer(record, &added)) return SaveServerCode::Refused;
    return added ? SaveServerCode::Added : SaveServerCode::Changed;
}

DeleteServerCode HandleDeleteServer(HandlerContext& context, const protocol::DeleteServerRequest& request) {
    const std::string& node = request.nodeName;
    context.note = "node " + node;
    Store::Transaction transaction(context.store);
    // Returning here leaves the transaction uncommitted.
    if (!context.store.DeleteServer(node)) return DeleteServerCode::NoSuchServer;
    return transaction.Commit() ? DeleteServerCode::Deleted : DeleteServerCode::NoSuchServer;
}

DomainFilterAnswer HandleGetDomainFilter(HandlerContext& context, const protocol::GetDomainFilterRequest& request) {
    auto server = context.store.FindServer(request.nodeName);
    if (!server) return {DomainFilterCode::NoSuchServer, ""};
    return {DomainFilterCode::Returned, FilterJson(server->domainFilter)};
}

// An unknown node, an oversized text, too many entries and a failed write all answer SaveFailed;
// only a line server that cannot be reached has its own code. The stored list is replaced as a
// whole, and only after every check has passed.
SetDomainFilterCode HandleSetDomainFilter(HandlerContext& context, const protocol::SetDomainFilterRequest& request) {
    auto server = context.store.FindServer(request.nodeName);
    if (!server) return SetDomainFilterCode::SaveFailed;
    context.note = "node " + server->record.nodeName;
    std::vector<std::string> list;
    std::set<std::string> seen;
    const std::string& text = request.filterList;
    if (!FitsField(text, kMaxListBytes)) return SetDomainFilterCode::SaveFailed;
    for (auto line : support::SplitText(text, "\n")) {
        std::string entry(line);
        // Splitting at "\n" leaves the "\r" of Windows line ends, so it is trimmed along with
        // blanks. For " a.com \r" begin is 1 and end is 5, which keeps 5 characters.
        const size_t begin = entry.find_first_not_of(" \t\r");
        const size_t end = entry.find_last_not_of(" \t\r");
        // A line of blanks alone has no begin. It must be skipped before substr, which throws when
        // the start lies past the end.
        if (begin == std::string::npos) continue;
        entry = entry.substr(begin, end - begin + 1);
        // Measured after trimming, so surrounding blanks do not count towards the limit. One entry
        // that is too long refuses the whole list.
        if (!FitsField(entry, kMaxFilterEntryBytes)) return SetDomainFilterCode::SaveFailed;
        // The set takes a copy, so the entry can still be moved into the list, which keeps the
        // order of first appearance.
        if (seen.insert(entry).second) list.push_back(std::move(entry));
    }
    // Counted after blank lines and duplicates are gone, so only distinct entries use up the
    // limit.
    if (list.size() > kMaxFilterEntries) return SetDomainFilterCode::SaveFailed;
    if (!context.reachLineServer(server->record)) return SetDomainFilterCode::Unreachable;
    return context.store.SetDomainFilter(server->id, list) ? SetDomainFilterCode::Saved
                                                           : SetDomainFilterCode::SaveFailed;
}

protocol::SyncAllServersAnswer HandleSyncAllServers(HandlerContext& context, const protocol::SyncAllServersRequest&) {
    std::string errors;
    int failed = 0;
    const auto list = context.store.ListServers();
    for (const auto& server : list) {
        // A failure does not end the loop: each server is tried, and the answer names all that
        // could not be reached.
        if (context.reachLineServer(server.record)) continue;
        ++failed;
        errors += server.record.nodeName + "(" + server.record.manageAddress + ")：连接线路服务器失败\r\n";
    }
    context.note = std::to_string(list.size()) + " servers, " + std::to_string(failed) + " unreachable";
    // The code is 1 only when no server failed, which includes an empty server list; a single
    // failure makes it -1.
    return {failed == 0 ? 1 : -1, std::move(errors)};
}

protocol::ProjectListAnswer HandleGetProjects(HandlerContext& context, const protocol::GetProjectsRequest&) {
    return {formats::BuildProjectList(context.store.ListProjects())};
}

protocol::Acceptance HandleUploadProjects(HandlerContext& context, const protocol::UploadProjectsRequest& request) {
    const std::string& text = request.projectList;
    if (!FitsField(text, kMaxListBytes)) return protocol::AcceptanceOf(false);
    const formats::ProjectListCheck check = formats::CheckProjectListText(text);
    if (!check.ok) return protocol::AcceptanceOf(false);
    // Entries are parsed from the normalized text, the same one the lines are counted in below;
    // counts from two different texts could not be compared.
    auto entries = formats::ParseProjectList(check.normalized);
    // Every line needs a name before its "："; a line that gives none is refused rather than dropped.
    const size_t lines = support::SplitText(check.normalized, "\r\n").size() - (check.normalized.empty() ? 1 : 0);
    // Three lines of which one has no name give 2 entries against 3 lines, and the upload is
    // refused. An empty text counts as 0 lines, so it passes and replaces the list with an empty
    // one.
    if (entries.size() != lines) return protocol::AcceptanceOf(false);
    for (const auto& entry : entries)
        if (BreaksListings(entry.name) || BreaksListings(entry.processes)) return protocol::AcceptanceOf(false);
    Store::Transaction transaction(context.store);
    // Commit runs only after the replacement succeeded, and saved is true only when both did.
    const bool saved = context.store.ReplaceProjects(entries) && transaction.Commit();
    context.note = std::to_string(entries.size()) + " projects";
    return protocol::AcceptanceOf(saved);
}

}  // namespace qmesh::central
