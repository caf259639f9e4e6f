#pragma once
// The command handlers: each takes the request's arguments (the items after the command name, without the token)
// and returns the answer payload in the command's answer shape.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "central/listing_cache.h"
#include "central/sessions.h"
#include "central/store.h"
#include "commands/catalogue.h"
#include "link/items.h"

namespace qmesh::central {

/// The logged-in operator who sent a request.
struct Caller {
    std::string account;
    int role = 0;
    std::string permissions;

    bool IsAdministrator() const { return role == kRoleAdministrator; }
};

/// What a handler may use. A reading handler gets a read snapshot of its own and no lock; a writing one gets
/// the writer connection, locked for its whole run.
struct HandlerContext {
    Store& store;
    const Caller& caller;
    double now = 0.0;  // the server clock (OLE date)
    /// Whether the line server at a management address answers; false makes line-server work fail.
    std::function<bool(const formats::ServerRecord&)> reachLineServer;
    /// A short account of what happened, for the log (never a secret).
    std::string note;
    /// Wrong passwords count here as at the login (per account and source address); null: no counting.
    LoginLimiter* passwordTries = nullptr;
    std::string address;  // the client's source address
    /// Listing answers kept between requests; null: every listing is built afresh.
    ListingCache* listings = nullptr;
};

using Handler = link::Bytes (*)(HandlerContext& context, const link::ItemList& arguments);

/// A command's place in the dispatch: who handles it.
struct Route {
    commands::Command id;
    Handler handler = nullptr;  // null for the login, which the server handles itself
    bool bulk = false;          // may take long: runs on the bulk lane, not on a handler thread

    /// A command that only reads runs on a read snapshot, outside the writer's lock.
    bool ReadsOnly() const { return !commands::Info(id).ChangesData(); }
};

/// The request items after the command name: the catalogue's argument count, and one empty item for a command
/// without arguments.
constexpr int RequestArguments(commands::Command id) { return std::max(1, commands::Info(id).arguments); }

/// The route of every command of the catalogue.
const Route& RouteOf(commands::Command id);

/// Runs the handler of a route on `context.store`. A writing handler runs inside one transaction of the writer
/// connection, so that everything it reads and checks holds when it writes (another process may share the file).
/// nullopt when that transaction could not begin or commit: nothing was stored, and no answer may say otherwise.
std::optional<link::Bytes> RunRoute(const Route& route, HandlerContext& context, const link::ItemList& arguments);

// Answer builders
link::Bytes IntAnswer(int32_t value);
link::Bytes RealAnswer(double value);
link::Bytes BoolAnswer(bool value);
/// A raw text answer: the GBK bytes of the text.
link::Bytes RawTextAnswer(std::string_view utf8);

// The handlers, by group (account_handlers.cpp, server_handlers.cpp, line_handlers.cpp, code_handlers.cpp,
// voucher_handlers.cpp).
link::Bytes HandleGetBalance(HandlerContext&, const link::ItemList&);
link::Bytes HandleGetStatement(HandlerContext&, const link::ItemList&);
link::Bytes HandleGetServerTime(HandlerContext&, const link::ItemList&);

link::Bytes HandleGetServers(HandlerContext&, const link::ItemList&);
link::Bytes HandleSaveServer(HandlerContext&, const link::ItemList&);
link::Bytes HandleDeleteServer(HandlerContext&, const link::ItemList&);
link::Bytes HandleGetDomainFilter(HandlerContext&, const link::ItemList&);
link::Bytes HandleSetDomainFilter(HandlerContext&, const link::ItemList&);
link::Bytes HandleSyncAllServers(HandlerContext&, const link::ItemList&);
link::Bytes HandleGetProjects(HandlerContext&, const link::ItemList&);
link::Bytes HandleUploadProjects(HandlerContext&, const link::ItemList&);

link::Bytes HandleGetLines(HandlerContext&, const link::ItemList&);
link::Bytes HandleAddLine(HandlerContext&, const link::ItemList&);
link::Bytes HandleDeleteLine(HandlerContext&, const link::ItemList&);
link::Bytes HandleChangeLine(HandlerContext&, const link::ItemList&);
link::Bytes HandleAddLineHours(HandlerContext&, const link::ItemList&);

link::Bytes HandleAddPickupCode(HandlerContext&, const link::ItemList&);
link::Bytes HandlePickupCodeExists(HandlerContext&, const link::ItemList&);
link::Bytes HandleQueryPickupCode(HandlerContext&, const link::ItemList&);
link::Bytes HandleListPickupCodes(HandlerContext&, const link::ItemList&);
link::Bytes HandleDeletePickupCode(HandlerContext&, const link::ItemList&);

link::Bytes HandleCreateVoucher(HandlerContext&, const link::ItemList&);
link::Bytes HandleVoucherBalance(HandlerContext&, const link::ItemList&);
link::Bytes HandleBanVoucher(HandlerContext&, const link::ItemList&);
link::Bytes HandleUnbanVoucher(HandlerContext&, const link::ItemList&);

}  // namespace qmesh::central
