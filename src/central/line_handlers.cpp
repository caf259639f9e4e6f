// Proxy lines: the listing, creation (with the agent's charge), deletion, changes and hours.
#include <algorithm>
#include <cmath>
#include <map>

#include "central/field_limits.h"
#include "central/handlers.h"
#include "central/ledger.h"
#include "central/listing_builder.h"
#include "central/text_rules.h"
#include "link/frames.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

constexpr std::string_view kUnchanged = "*—*";
constexpr int kMaxDays = 3650;
constexpr int kMaxHours = kMaxDays * 24;

// AddLine results
constexpr int kCreated = 1;
constexpr int kUserExists = -3;
constexpr int kBalanceLow = -4;
constexpr int kUnknownError = -5;
constexpr int kLineServerFailed = -6;

// DeleteLine and AddLineHours results
constexpr int kLineGone = -2;
constexpr int kNoRight = -3;

// A user name or password also travels in the bound-lines text (":" and "|") and the address ("/").
bool FitsCredential(std::string_view text) {
    return !text.empty() && FitsField(text, kMaxNameBytes) && text.find_first_of(":|/&#") == std::string_view::npos &&
           !BreaksListings(text);
}

int PortFor(const formats::ServerRecord& server, int protocol) {
    return protocol == 1 ? server.socks5Port : server.httpPort;
}

struct Target {
    std::optional<LineServer> server;
    std::optional<Line> line;
};

// The line named by node and user, when both exist.
Target FindTarget(Store& store, const link::ItemList& arguments) {
    Target target;
    target.server = store.FindServer(link::ItemText(arguments[0]));
    if (target.server) target.line = store.FindLine(target.server->id, link::ItemText(arguments[1]));
    return target;
}

bool MayTouch(const Caller& caller, const Line& line) {
    return caller.IsAdministrator() || line.creator == caller.account;
}

}  // namespace

link::Bytes HandleGetLines(HandlerContext& context, const link::ItemList& arguments) {
    const std::string node = link::ItemText(arguments[0]);
    // Administrators see every line, agents only the lines they created.
    const std::string creator = context.caller.IsAdministrator() ? "" : context.caller.account;
    int64_t serverId = 0;
    if (!node.empty()) {
        auto server = context.store.FindServer(node);
        serverId = server ? server->id : -1;  // an unknown node lists nothing
    }
    // The same listing again while nothing it shows has changed: the answer built last time.
    const int64_t version = context.store.ListingVersion();
    const std::string key = std::to_string(serverId) + '\n' + creator;
    if (context.listings && version >= 0) {
        if (auto kept = context.listings->Find(key, version)) {
            context.note = "unchanged listing";
            return std::move(*kept);
        }
    }
    std::map<int64_t, std::string> serverTexts;
    for (const auto& server : context.store.ListServers()) serverTexts[server.id] = formats::ServerEntry(server.record);
    // The listing is written as the rows are read in table order (no lookup per row), each server's block apart,
    // and converted and deflated piece by piece at the fast level on a second thread meanwhile: at hundreds of
    // thousands of lines, reading in server order and deflating at the default level took most of the time.
    ListingBuilder listing(std::move(serverTexts), link::kFastCompressLevel);
    if (serverId >= 0) context.store.ScanLines(serverId, creator, [&](const LineFields& line) { listing.Add(line); });
    link::Bytes answer = listing.Finish();
    context.note = std::to_string(listing.Count()) + " lines";
    if (context.listings && version >= 0 && !answer.empty() && !context.store.Failed())
        context.listings->Put(key, version, answer);
    return answer;
}

link::Bytes HandleAddLine(HandlerContext& context, const link::ItemList& arguments) {
    auto server = context.store.FindServer(link::ItemText(arguments[0]));
    Line line;
    line.user = link::ItemText(arguments[1]);
    line.password = link::ItemText(arguments[2]);
    line.protocol = link::ItemInt(arguments[3]);
    const int days = link::ItemInt(arguments[4]);
    line.remark = link::ItemText(arguments[5]);
    line.project = link::ItemText(arguments[6]);
    const std::string address = link::ItemText(arguments[7]);
    const bool pickupMode = link::ItemBool(arguments[8]);
    line.pickupCode = pickupMode ? link::ItemText(arguments[9]) : "";
    const bool applyLimits = link::ItemBool(arguments[10]);
    context.note = "user " + line.user + (server ? " on " + server->record.nodeName : " on unknown node");

    if (!server || !FitsCredential(line.user) || !FitsCredential(line.password) ||
        (line.protocol != 1 && line.protocol != 2) || days < 1 || days > kMaxDays || BreaksListings(line.remark) ||
        !FitsField(line.remark, kMaxRemarkBytes) || !FitsField(line.project, kMaxNameBytes) ||
        !FitsField(line.pickupCode, kMaxNameBytes) || !FitsField(address, kMaxNameBytes) ||
        BreaksListings(line.project) || (pickupMode && line.pickupCode.empty()) ||
        line.pickupCode.find('|') != std::string::npos || BreaksListings(line.pickupCode))
        return IntAnswer(kUnknownError);
    const auto& record = server->record;
    // The entry IP must be one of the server's, and the port a port.
    auto parts = support::SplitText(address, "/");
    auto port = parts.size() == 2 ? ParseDecimal(parts[1]) : std::nullopt;
    if (!port || *port < 1 || *port > 65535 ||
        std::find(record.entryIps.begin(), record.entryIps.end(), parts[0]) == record.entryIps.end())
        return IntAnswer(kUnknownError);
    line.address = address;
    line.upKbps = record.upKbps;
    line.downKbps = record.downKbps;
    line.maxConnections = record.maxConnections;
    if (applyLimits) {
        auto up = ParseDecimal(link::ItemText(arguments[11]));
        auto down = ParseDecimal(link::ItemText(arguments[12]));
        auto connections = ParseDecimal(link::ItemText(arguments[13]));
        if (!up || !down || !connections || *up < -1 || *down < -1 || *connections < -1 || *up > INT32_MAX ||
            *down > INT32_MAX || *connections > INT32_MAX)
            return IntAnswer(kUnknownError);
        line.upKbps = static_cast<int>(*up);
        line.downKbps = static_cast<int>(*down);
        line.maxConnections = static_cast<int>(*connections);
    }
    if (context.store.FindLine(server->id, line.user)) return IntAnswer(kUserExists);
    if (!context.reachLineServer(record)) return IntAnswer(kLineServerFailed);

    const double cost = context.caller.IsAdministrator() ? 0.0 : record.pricePerDay * days;
    auto account = context.store.FindAccount(context.caller.account);
    if (!account) return IntAnswer(kUnknownError);
    if (!Covers(account->balance, cost)) return IntAnswer(kBalanceLow);

    line.serverId = server->id;
    line.enabled = !pickupMode;  // a line bound to a code works once the code is picked up
    line.creator = context.caller.account;
    line.createdAt = context.now;
    line.expiresAt = support::OleDateAddDays(context.now, days);
    Store::Transaction transaction(context.store);
    if (!context.store.InsertLine(line)) return IntAnswer(kUnknownError);
    if (cost > 0.0 &&
        !ChangeBalance(context.store, account->name, -cost,
                       "生成线路：" + record.nodeName + "|" + line.user + "|" + std::to_string(days) + "天",
                       context.now))
        return IntAnswer(kUnknownError);
    return IntAnswer(transaction.Commit() ? kCreated : kUnknownError);
}

link::Bytes HandleDeleteLine(HandlerContext& context, const link::ItemList& arguments) {
    Target target = FindTarget(context.store, arguments);
    context.note = "user " + link::ItemText(arguments[1]);
    if (!target.line) return IntAnswer(kLineGone);
    if (!MayTouch(context.caller, *target.line)) return IntAnswer(kNoRight);
    return IntAnswer(context.store.DeleteLine(target.line->id) ? 1 : kLineGone);
}

link::Bytes HandleChangeLine(HandlerContext& context, const link::ItemList& arguments) {
    Target target = FindTarget(context.store, arguments);
    context.note = "user " + link::ItemText(arguments[1]);
    if (!target.line || !MayTouch(context.caller, *target.line)) return BoolAnswer(false);
    Line line = *target.line;
    const int protocol = link::ItemInt(arguments[2]);
    const std::string remark = link::ItemText(arguments[3]);
    const std::string project = link::ItemText(arguments[4]);
    if (protocol < 0 || protocol > 2) return BoolAnswer(false);
    if (protocol != 0 && protocol != line.protocol) {
        // The line moves to the server's port of the new protocol.
        line.protocol = protocol;
        auto parts = support::SplitText(line.address, "/");
        line.address = std::string(parts[0]) + "/" + std::to_string(PortFor(target.server->record, protocol));
    }
    if (remark != kUnchanged) {
        if (BreaksListings(remark) || !FitsField(remark, kMaxRemarkBytes)) return BoolAnswer(false);
        line.remark = remark;
    }
    if (project != kUnchanged) {
        if (BreaksListings(project) || !FitsField(project, kMaxNameBytes)) return BoolAnswer(false);
        line.project = project;
    }
    return BoolAnswer(context.store.UpdateLine(line));
}

link::Bytes HandleAddLineHours(HandlerContext& context, const link::ItemList& arguments) {
    Target target = FindTarget(context.store, arguments);
    const int hours = link::ItemInt(arguments[2]);
    context.note = "user " + link::ItemText(arguments[1]) + ", " + std::to_string(hours) + " h";
    if (!target.line) return IntAnswer(kLineGone);
    if (!MayTouch(context.caller, *target.line)) return IntAnswer(kNoRight);
    if (hours < -kMaxHours || hours > kMaxHours) return IntAnswer(kUnknownError);
    Line line = *target.line;
    // Time added to a line that has run out counts from now, not from its old expiry.
    const double from = hours > 0 && line.expiresAt < context.now ? context.now : line.expiresAt;
    line.expiresAt = support::OleDateFromSeconds(support::OleDateToSeconds(from) + int64_t{hours} * 3600);

    const double cost =
        context.caller.IsAdministrator() || hours <= 0 ? 0.0 : target.server->record.pricePerDay * hours / 24.0;
    auto account = context.store.FindAccount(context.caller.account);
    if (!account) return IntAnswer(kUnknownError);
    if (!Covers(account->balance, cost)) return IntAnswer(kBalanceLow);
    Store::Transaction transaction(context.store);
    if (!context.store.UpdateLine(line)) return IntAnswer(kLineGone);
    if (cost > 0.0 && !ChangeBalance(context.store, account->name, -cost,
                                     "增加线路时间：" + target.server->record.nodeName + "|" + line.user + "|" +
                                         std::to_string(hours) + "小时",
                                     context.now))
        return IntAnswer(kUnknownError);
    return IntAnswer(transaction.Commit() ? 1 : kUnknownError);
}

}  // namespace qmesh::central
