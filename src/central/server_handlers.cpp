// Line servers, their blocked-domain lists, the resynchronisation and the project list.
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "central/field_limits.h"
#include "central/handlers.h"
#include "central/text_rules.h"
#include "link/frames.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

constexpr std::string_view kServerArrayTag = "返回数据";
constexpr std::string_view kServerArraySeparator = "&分割分割分割&";

constexpr int kAdded = 1;
constexpr int kChanged = 2;
constexpr int kUnreachable = -2;
constexpr int kRefused = -3;

// A node name, management address or entry IP may hold none of the characters that separate them elsewhere.
bool FitsServerField(std::string_view text) {
    return !text.empty() && FitsField(text, kMaxNameBytes) && text.find('&') == std::string_view::npos &&
           text.find('|') == std::string_view::npos && !BreaksListings(text);
}

bool IsPort(std::string_view text, int32_t* port) {
    auto value = ParseDecimal(text);
    if (!value || *value < 1 || *value > 65535) return false;
    *port = static_cast<int32_t>(*value);
    return true;
}

// A limit: a whole number, where anything below 1 means unlimited (-1).
bool IsLimit(std::string_view text, int32_t* limit) {
    auto value = ParseDecimal(text);
    if (!value || *value > INT32_MAX || *value < INT32_MIN) return false;
    *limit = *value < 1 ? -1 : static_cast<int32_t>(*value);
    return true;
}

bool IsManageAddress(std::string_view text) {
    auto parts = support::SplitText(text, ":");
    int32_t port = 0;
    return parts.size() == 2 && FitsServerField(parts[0]) && IsPort(parts[1], &port);
}

std::string FilterJson(const std::vector<std::string>& list) {
    nlohmann::json json = {{"code", 1}, {"msg", ""}, {"data", {{"list", list}}}};
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

link::Bytes HandleGetServers(HandlerContext& context, const link::ItemList& arguments) {
    const bool full = link::ItemBool(arguments[0]);
    std::vector<formats::ServerRecord> records;
    for (auto& server : context.store.ListServers()) {
        records.push_back(std::move(server.record));
        // The plain refresh needs only the entries; the IP lists go out with the full flag.
        if (!full) records.back().entryIps = {""};
    }
    const std::string separator = support::Utf8ToGbk(kServerArraySeparator);
    link::Bytes answer = support::Utf8ToGbk(kServerArrayTag);
    answer += separator;
    answer += support::Utf8ToGbk(formats::BuildServerListing(records));
    answer += separator;
    answer += link::DateTimeItem(context.now);
    context.note = std::to_string(records.size()) + " servers";
    return link::CompressFrame(answer);
}

link::Bytes HandleSaveServer(HandlerContext& context, const link::ItemList& arguments) {
    formats::ServerRecord record;
    record.nodeName = link::ItemText(arguments[0]);
    record.manageAddress = link::ItemText(arguments[1]);
    std::set<std::string> seen;
    bool ipsFit = true;
    const std::string ipList = link::ItemText(arguments[2]);
    if (!FitsField(ipList, kMaxListBytes)) return IntAnswer(kRefused);
    for (auto ip : support::SplitText(ipList, "|")) {
        if (ip.empty()) continue;  // blank lines of the operator's list
        ipsFit = ipsFit && IsIpv4(ip);
        if (seen.insert(std::string(ip)).second) record.entryIps.emplace_back(ip);
    }
    record.pricePerDay = link::ItemReal(arguments[3]);
    const bool fits = FitsServerField(record.nodeName) && IsManageAddress(record.manageAddress) && ipsFit &&
                      !record.entryIps.empty() && std::isfinite(record.pricePerDay) && record.pricePerDay > 0.0000001 &&
                      record.pricePerDay <= kMaxPricePerDay &&
                      IsLimit(link::ItemText(arguments[4]), &record.upKbps) &&
                      IsLimit(link::ItemText(arguments[5]), &record.downKbps) &&
                      IsLimit(link::ItemText(arguments[6]), &record.maxConnections) &&
                      IsPort(link::ItemText(arguments[7]), &record.socks5Port) &&
                      IsPort(link::ItemText(arguments[8]), &record.httpPort);
    context.note = "node " + record.nodeName;
    if (!fits) return IntAnswer(kRefused);
    if (!context.reachLineServer(record)) return IntAnswer(kUnreachable);
    bool added = false;
    if (!context.store.SaveServer(record, &added)) return IntAnswer(kRefused);
    return IntAnswer(added ? kAdded : kChanged);
}

link::Bytes HandleDeleteServer(HandlerContext& context, const link::ItemList& arguments) {
    const std::string node = link::ItemText(arguments[0]);
    context.note = "node " + node;
    Store::Transaction transaction(context.store);
    if (!context.store.DeleteServer(node)) return IntAnswer(-2);
    return IntAnswer(transaction.Commit() ? 1 : -2);
}

link::Bytes HandleGetDomainFilter(HandlerContext& context, const link::ItemList& arguments) {
    auto server = context.store.FindServer(link::ItemText(arguments[0]));
    if (!server) return link::SerializeItems({link::IntItem(-2), link::TextItem("")});
    return link::SerializeItems({link::IntItem(1), link::TextItem(FilterJson(server->domainFilter))});
}

link::Bytes HandleSetDomainFilter(HandlerContext& context, const link::ItemList& arguments) {
    auto server = context.store.FindServer(link::ItemText(arguments[0]));
    if (!server) return IntAnswer(-2);
    context.note = "node " + server->record.nodeName;
    std::vector<std::string> list;
    std::set<std::string> seen;
    const std::string text = link::ItemText(arguments[1]);
    if (!FitsField(text, kMaxListBytes)) return IntAnswer(-2);
    for (auto line : support::SplitText(text, "\n")) {
        std::string entry(line);
        const size_t begin = entry.find_first_not_of(" \t\r");
        const size_t end = entry.find_last_not_of(" \t\r");
        if (begin == std::string::npos) continue;
        entry = entry.substr(begin, end - begin + 1);
        if (!FitsField(entry, kMaxFilterEntryBytes)) return IntAnswer(-2);
        if (seen.insert(entry).second) list.push_back(std::move(entry));
    }
    if (list.size() > kMaxFilterEntries) return IntAnswer(-2);
    if (!context.reachLineServer(server->record)) return IntAnswer(-3);
    return IntAnswer(context.store.SetDomainFilter(server->id, list) ? 1 : -2);
}

link::Bytes HandleSyncAllServers(HandlerContext& context, const link::ItemList&) {
    std::string errors;
    int failed = 0;
    const auto list = context.store.ListServers();
    for (const auto& server : list) {
        if (context.reachLineServer(server.record)) continue;
        ++failed;
        errors += server.record.nodeName + "(" + server.record.manageAddress + ")：连接线路服务器失败\r\n";
    }
    context.note = std::to_string(list.size()) + " servers, " + std::to_string(failed) + " unreachable";
    return link::SerializeItems({link::IntItem(failed == 0 ? 1 : -1), link::TextItem(errors)});
}

link::Bytes HandleGetProjects(HandlerContext& context, const link::ItemList&) {
    return RawTextAnswer(formats::BuildProjectList(context.store.ListProjects()));
}

link::Bytes HandleUploadProjects(HandlerContext& context, const link::ItemList& arguments) {
    const std::string text = link::ItemText(arguments[0]);
    if (!FitsField(text, kMaxListBytes)) return BoolAnswer(false);
    const formats::ProjectListCheck check = formats::CheckProjectListText(text);
    if (!check.ok) return BoolAnswer(false);
    auto entries = formats::ParseProjectList(check.normalized);
    // Every line needs a name before its "："; a line that gives none is refused rather than dropped.
    const size_t lines = support::SplitText(check.normalized, "\r\n").size() - (check.normalized.empty() ? 1 : 0);
    if (entries.size() != lines) return BoolAnswer(false);
    for (const auto& entry : entries)
        if (BreaksListings(entry.name) || BreaksListings(entry.processes)) return BoolAnswer(false);
    Store::Transaction transaction(context.store);
    const bool saved = context.store.ReplaceProjects(entries) && transaction.Commit();
    context.note = std::to_string(entries.size()) + " projects";
    return BoolAnswer(saved);
}

}  // namespace qmesh::central
