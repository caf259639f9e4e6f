#pragma once
// The command handlers: each takes its command's request record (decoded from the items after the command name)
// and returns the answer payload in the command's answer shape.
#include <algorithm>
#include <type_traits>
#include <functional>
#include <optional>
#include <string>

#include "central/listing_cache.h"
#include "central/sessions.h"
#include "central/store.h"
#include "protocol/catalogue.h"
#include "protocol/request_codec.h"
#include "protocol/result_codes.h"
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

/// A handler behind the decoder of its request: takes the request items after the command name.
using Handler = link::Bytes (*)(HandlerContext& context, const link::ItemList& arguments);

/// A command's place in the dispatch: who handles it.
struct Route {
    protocol::Command id;
    Handler handler = nullptr;  // null for the login, which the server handles itself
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

// Answer builders
link::Bytes IntAnswer(int32_t value);
/// A result code as an integer answer.
template <class Code>
    requires std::is_enum_v<Code>
link::Bytes IntAnswer(Code code) {
    return IntAnswer(static_cast<int32_t>(code));
}
link::Bytes RealAnswer(double value);
link::Bytes BoolAnswer(bool value);
/// A raw text answer: the GBK bytes of the text.
link::Bytes RawTextAnswer(std::string_view utf8);

// The handler of every command, declared from the catalogue (account_handlers.cpp, server_handlers.cpp,
// line_handlers.cpp, code_handlers.cpp, voucher_handlers.cpp). The login has none: the server handles it itself.
#define QMESH_HANDLER(id, name, arguments, shape, items, wait, kind) \
    link::Bytes Handle##id(HandlerContext& context, const protocol::id##Request& request);
QMESH_COMMANDS(QMESH_HANDLER)
#undef QMESH_HANDLER

}  // namespace qmesh::central
