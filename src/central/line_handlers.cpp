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

constexpr int kMaxDays = 3650;
// 3650 * 24 = 87600 hours; a change of hours may go this far in either direction.
constexpr int kMaxHours = kMaxDays * 24;

using protocol::AddLineCode;
using protocol::AddLineHoursCode;
using protocol::DeleteLineCode;
using protocol::LineType;

// A user name or password also travels in the bound-lines text (":" and "|") and the address ("/").
bool FitsCredential(std::string_view text) {
    // The length counts GBK bytes, not characters: 64 two-byte Chinese characters make 128 and
    // fit, 65 make 130 and do not. An empty text is refused too.
    return !text.empty() && FitsField(text, kMaxNameBytes) && text.find_first_of(":|/&#") == std::string_view::npos &&
           !BreaksListings(text);
}

// Every type other than Socks5 gets the HTTP port, so a new line type would need its own case
// here.
int PortFor(const formats::ServerRecord& server, LineType type) {
    return type == LineType::Socks5 ? server.socks5Port : server.httpPort;
}

// What a node name and a user name lead to. A line is looked up only on a server that was found,
// so whoever has checked `line` may read `server` as well.
struct Target {
    std::optional<LineServer> server;
    std::optional<Line> line;
};

// The line named by node and user, when both exist.
Target FindTarget(Store& store, const std::string& nodeName, const std::string& user) {
    Target target;
    target.server = store.FindServer(nodeName);
    if (target.server) target.line = store.FindLine(target.server->id, user);
    return target;
}

// The creator is compared by account name, so an agent reaches only the lines stored under that
// name.
bool MayTouch(const Caller& caller, const Line& line) {
    return caller.IsAdministrator() || line.creator == caller.account;
}

}  // namespace

// Answers from the kept listing when the version still matches, otherwise scans the lines into a
// ListingBuilder and keeps the result. The server id and the creator filter together decide what
// is shown, so both go into the cache key.
DeflatedListing HandleGetLines(HandlerContext& context, const protocol::GetLinesRequest& request) {
    const std::string& node = request.nodeName;
    // Administrators see every line, agents only the lines they created.
    const std::string creator = context.caller.IsAdministrator() ? "" : context.caller.account;
    // 0 stands for no node named, which lists the lines of all servers.
    int64_t serverId = 0;
    if (!node.empty()) {
        auto server = context.store.FindServer(node);
        serverId = server ? server->id : -1;  // an unknown node lists nothing
    }
    // The same listing again while nothing it shows has changed: the answer built last time.
    const int64_t version = context.store.ListingVersion();
    // The line break keeps the two parts apart: without it, server 1 with creator "2x" and server
    // 12 with creator "x" would share a key. Administrators all have the empty creator and so
    // share one entry.
    const std::string key = std::to_string(serverId) + '\n' + creator;
    // A negative version switches the cache off, here and when storing. The version is read before
    // the rows, so a change made in between can at worst file newer rows under an older version,
    // never old rows under a newer one.
    if (context.listings && version >= 0) {
        if (auto kept = context.listings->Find(key, version)) {
            context.note = "unchanged listing";
            return {std::move(*kept)};
        }
    }
    std::map<int64_t, std::string> serverTexts;
    for (const auto& server : context.store.ListServers()) serverTexts[server.id] = formats::ServerEntry(server.record);
    // The listing is written as the rows are read in table order (no lookup per row), each server's block apart,
    // and converted and deflated piece by piece at the fast level on a second thread meanwhile: at hundreds of
    // thousands of lines, reading in server order and deflating at the default level took most of the time.
    ListingBuilder listing(std::move(serverTexts), link::kFastCompressLevel);
    // For an unknown node the scan is skipped, and the builder still finishes a valid listing with
    // no lines.
    if (serverId >= 0) context.store.ScanLines(serverId, creator, [&](const LineFields& line) { listing.Add(line); });
    link::Bytes answer = listing.Finish();
    context.note = std::to_string(listing.Count()) + " lines";
    // An empty answer is the builder's sign of failure, and a store failure may have cut the scan
    // short; keeping either would repeat the broken listing until the version changes.
    if (context.listings && version >= 0 && !answer.empty() && !context.store.Failed())
        context.listings->Put(key, version, answer);
    return {std::move(answer)};
}

// Checks the fields, then the limits, then duplicates, the line server and the balance, and writes
// only after all of them pass. The line and its charge share one transaction, so neither is stored
// without the other.
AddLineCode HandleAddLine(HandlerContext& context, const protocol::AddLineRequest& request) {
    auto server = context.store.FindServer(request.nodeName);
    Line line;
    line.user = request.user;
    line.password = request.password;
    line.protocol = protocol::WireValue(request.lineType);
    const int days = request.days;
    line.remark = request.remark;
    line.project = request.project;
    const std::string& address = request.address;
    const bool pickupMode = request.pickupMode;
    line.pickupCode = pickupMode ? request.pickupCode : "";
    context.note = "user " + line.user + (server ? " on " + server->record.nodeName : " on unknown node");

    // The missing server is tested first because everything below reads its record. Outside pickup
    // mode the code was blanked above, so whatever the client sent in that field is ignored rather
    // than refused.
    if (!server || !FitsCredential(line.user) || !FitsCredential(line.password) ||
        !protocol::LineTypeFromWire(line.protocol) || days < 1 || days > kMaxDays || BreaksListings(line.remark) ||
        !FitsField(line.remark, kMaxRemarkBytes) || !FitsField(line.project, kMaxNameBytes) ||
        !FitsField(line.pickupCode, kMaxNameBytes) || !FitsField(address, kMaxNameBytes) ||
        BreaksListings(line.project) || (pickupMode && line.pickupCode.empty()) ||
        line.pickupCode.find('|') != std::string::npos || BreaksListings(line.pickupCode))
        return AddLineCode::UnknownError;
    const auto& record = server->record;
    // The entry IP must be one of the server's, and the port a port.
    auto parts = support::SplitText(address, "/");
    // The port has a value only when the address split into exactly two parts: "ip/1080" passes
    // on, while "ip" or "ip/1080/x" is refused.
    auto port = parts.size() == 2 ? ParseDecimal(parts[1]) : std::nullopt;
    if (!port || *port < 1 || *port > 65535 ||
        std::find(record.entryIps.begin(), record.entryIps.end(), parts[0]) == record.entryIps.end())
        return AddLineCode::UnknownError;
    line.address = address;
    // The server's own limits apply unless the request brings its own, which must then give all
    // three as numbers of -1 or more.
    line.upKbps = record.upKbps;
    line.downKbps = record.downKbps;
    line.maxConnections = record.maxConnections;
    if (request.applyLimits) {
        auto up = ParseDecimal(request.upLimit);
        auto down = ParseDecimal(request.downLimit);
        auto connections = ParseDecimal(request.connectionLimit);
        if (!up || !down || !connections || *up < -1 || *down < -1 || *connections < -1 || *up > INT32_MAX ||
            *down > INT32_MAX || *connections > INT32_MAX)
            return AddLineCode::UnknownError;
        // The range test above keeps these casts from changing the value.
        line.upKbps = static_cast<int>(*up);
        line.downKbps = static_cast<int>(*down);
        line.maxConnections = static_cast<int>(*connections);
    }
    // The duplicate is looked for before the line server is contacted, so a taken user name is
    // reported as such even while that server is down.
    if (context.store.FindLine(server->id, line.user)) return AddLineCode::UserExists;
    if (!context.reachLineServer(record)) return AddLineCode::LineServerFailed;

    // Administrators pay nothing. For an agent, 0.99 a day for 30 days costs 29.7, and a balance
    // of 29.7 covers it.
    const double cost = context.caller.IsAdministrator() ? 0.0 : record.pricePerDay * days;
    auto account = context.store.FindAccount(context.caller.account);
    if (!account) return AddLineCode::UnknownError;
    if (!Covers(account->balance, cost)) return AddLineCode::BalanceTooLow;

    line.serverId = server->id;
    line.enabled = !pickupMode;  // a line bound to a code works once the code is picked up
    line.creator = context.caller.account;
    line.createdAt = context.now;
    line.expiresAt = support::OleDateAddDays(context.now, days);
    Store::Transaction transaction(context.store);
    if (!context.store.InsertLine(line)) return AddLineCode::UnknownError;
    // A line that costs nothing leaves no statement entry. Returning here skips the commit, so the
    // line inserted above must not stay without its charge.
    if (cost > 0.0 &&
        !ChangeBalance(context.store, account->name, -cost,
                       "生成线路：" + record.nodeName + "|" + line.user + "|" + std::to_string(days) + "天",
                       context.now))
        return AddLineCode::UnknownError;
    return transaction.Commit() ? AddLineCode::Created : AddLineCode::UnknownError;
}

// Tells a missing line from one the caller may not touch. The balance is left alone, so deleting a
// line early pays nothing back.
DeleteLineCode HandleDeleteLine(HandlerContext& context, const protocol::DeleteLineRequest& request) {
    Target target = FindTarget(context.store, request.nodeName, request.user);
    context.note = "user " + request.user;
    if (!target.line) return DeleteLineCode::NoSuchLine;
    if (!MayTouch(context.caller, *target.line)) return DeleteLineCode::NoRight;
    return context.store.DeleteLine(target.line->id) ? DeleteLineCode::Deleted : DeleteLineCode::NoSuchLine;
}

// Works on a copy of the line and stores it once at the end, so a refusal at any field leaves the
// line wholly unchanged. A missing line and another agent's line get the same negative answer.
protocol::Acceptance HandleChangeLine(HandlerContext& context, const protocol::ChangeLineRequest& request) {
    Target target = FindTarget(context.store, request.nodeName, request.user);
    context.note = "user " + request.user;
    if (!target.line || !MayTouch(context.caller, *target.line)) return protocol::AcceptanceOf(false);
    Line line = *target.line;
    const std::string& remark = request.remark;
    const std::string& project = request.project;
    // The value goes to its wire form and back, so a number that names no line type ends as
    // nullopt and is refused below.
    const auto type =
        request.lineType ? protocol::LineTypeFromWire(protocol::WireValue(*request.lineType)) : std::nullopt;
    if (request.lineType && !type) return protocol::AcceptanceOf(false);
    // Only a real change of type rewrites the address: "ip/1080" becomes "ip/8080" when the
    // server's port for the new type is 8080. Sending the present type again keeps the port the
    // line has.
    if (type && protocol::WireValue(*type) != line.protocol) {
        // The line moves to the server's port of the new type.
        line.protocol = protocol::WireValue(*type);
        auto parts = support::SplitText(line.address, "/");
        line.address = std::string(parts[0]) + "/" + std::to_string(PortFor(target.server->record, *type));
    }
    if (remark != protocol::kFieldUnchanged) {
        if (BreaksListings(remark) || !FitsField(remark, kMaxRemarkBytes)) return protocol::AcceptanceOf(false);
        line.remark = remark;
    }
    if (project != protocol::kFieldUnchanged) {
        if (BreaksListings(project) || !FitsField(project, kMaxNameBytes)) return protocol::AcceptanceOf(false);
        line.project = project;
    }
    return protocol::AcceptanceOf(context.store.UpdateLine(line));
}

// Moves a line's expiry by a positive or negative number of hours and charges agents for added
// time only. The new expiry and the charge are committed together.
AddLineHoursCode HandleAddLineHours(HandlerContext& context, const protocol::AddLineHoursRequest& request) {
    Target target = FindTarget(context.store, request.nodeName, request.user);
    const int hours = request.hours;
    context.note = "user " + request.user + ", " + std::to_string(hours) + " h";
    if (!target.line) return AddLineHoursCode::NoSuchLine;
    if (!MayTouch(context.caller, *target.line)) return AddLineHoursCode::NoRight;
    if (hours < -kMaxHours || hours > kMaxHours) return AddLineHoursCode::UnknownError;
    Line line = *target.line;
    // Time added to a line that has run out counts from now, not from its old expiry.
    const double from = hours > 0 && line.expiresAt < context.now ? context.now : line.expiresAt;
    line.expiresAt = support::OleDateFromSeconds(support::OleDateToSeconds(from) + int64_t{hours} * 3600);

    // Hours are charged as parts of a day: at 2.4 a day, 5 hours cost 2.4 * 5 / 24 = 0.5. Taking
    // hours away costs nothing and refunds nothing.
    const double cost =
        context.caller.IsAdministrator() || hours <= 0 ? 0.0 : target.server->record.pricePerDay * hours / 24.0;
    auto account = context.store.FindAccount(context.caller.account);
    if (!account) return AddLineHoursCode::UnknownError;
    // The balance is checked before the transaction opens, so a refusal for lack of money has
    // written nothing.
    if (!Covers(account->balance, cost)) return AddLineHoursCode::BalanceTooLow;
    Store::Transaction transaction(context.store);
    if (!context.store.UpdateLine(line)) return AddLineHoursCode::NoSuchLine;
    if (cost > 0.0 && !ChangeBalance(context.store, account->name, -cost,
                                     "增加线路时间：" + target.server->record.nodeName + "|" + line.user + "|" +
                                         std::to_string(hours) + "小时",
                                     context.now))
        return AddLineHoursCode::UnknownError;
    return transaction.Commit() ? AddLineHoursCode::Changed : AddLineHoursCode::UnknownError;
}

}  // namespace qmesh::central
