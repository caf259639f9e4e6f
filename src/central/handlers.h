#pragma once
// The command handlers: each takes its command's request record (decoded from the items after the command name)
// and returns its answer record, which the route encodes.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "central/listing_cache.h"
#include "central/sessions.h"
#include "central/store.h"
#include "link/items.h"
#include "protocol/answer_codec.h"
#include "protocol/catalogue.h"
#include "protocol/request_codec.h"
#include "protocol/result_codes.h"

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
    /// The login's session work, which only the server can do (checks, the session and its connection); set for
    /// the login alone.
    std::function<std::optional<protocol::LoginAnswer>(const protocol::LoginRequest&)> login;
};

/// A handler between the decoder of its request and the encoder of its answer: takes the request items after the
/// command name, gives the answer bytes.
using Handler = link::Bytes (*)(HandlerContext& context, const link::ItemList& arguments);

/// A command's place in the dispatch: who handles it.
struct Route {
    protocol::Command id;
    Handler handler = nullptr;
    bool bulk = false;          // may take long: runs on the bulk lane, not on a handler thread

    /// A command that only reads runs on a read snapshot, outside the writer's lock.
    bool ReadsOnly() const { return !protocol::Info(id).ChangesData(); }
};

/// The route of every command of the catalogue.
const Route& RouteOf(protocol::Command id);

/// Runs the handler of a route on `context.store`. A writing handler runs inside one transaction of the writer
/// connection, so that everything it reads and checks holds when it writes (another process may share the file).
/// nullopt when that transaction could not begin or commit: nothing was stored, and no answer may say otherwise.
std::optional<link::Bytes> RunRoute(const Route& route, HandlerContext& context, const link::ItemList& arguments);

/// The compression frame of the line listing as ListingBuilder deflates it, piece by piece while the rows are read:
/// the encoding of protocol::LineListingAnswer, made without holding the listing whole.
struct DeflatedListing {
    link::Bytes frame;
};

/// What the handler of a command returns: the command's answer record (protocol/answers.h), which the route
/// encodes, so a handler cannot answer in another shape. The login may give no answer at all (its database could
/// not be read); the line listing comes deflated.
template <protocol::Command id>
struct HandlerAnswer {
    using Type = protocol::Answer<id>;
};
template <>
struct HandlerAnswer<protocol::Command::Login> {
    using Type = std::optional<protocol::LoginAnswer>;
};
template <>
struct HandlerAnswer<protocol::Command::GetLines> {
    using Type = DeflatedListing;
};
template <protocol::Command id>
using HandlerAnswerOf = typename HandlerAnswer<id>::Type;

// The handler of every command, declared from the catalogue (account_handlers.cpp, server_handlers.cpp,
// line_handlers.cpp, code_handlers.cpp, voucher_handlers.cpp).
#define QMESH_HANDLER(id, name, arguments, shape, items, wait, kind) \
    HandlerAnswerOf<protocol::Command::id> Handle##id(HandlerContext& context, const protocol::id##Request& request);
QMESH_COMMANDS(QMESH_HANDLER)
#undef QMESH_HANDLER

}  // namespace qmesh::central
