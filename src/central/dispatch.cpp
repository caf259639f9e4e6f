/*
 * Takes a command from its raw arguments to its encoded answer. Each route pairs a command with an
 * instance of Handled, which decodes the request, calls the typed handler and encodes what it
 * returns; RouteOf finds the route and RunRoute runs it, inside a transaction if it may write.
 */
#include <array>
#include <type_traits>

#include "central/handlers.h"

namespace qmesh::central {
namespace {

using protocol::Command;

constexpr bool kBulk = true;

// A handler between the decoder of its request record and the encoder of its answer record.
template <Command id, HandlerAnswerOf<id> (*handle)(HandlerContext&, const protocol::Request<id>&)>
link::Bytes Handled(HandlerContext& context, const link::ItemList& arguments) {
    auto answer = handle(context, protocol::DecodeArguments<protocol::Request<id>>(arguments));
    if constexpr (std::is_same_v<decltype(answer), DeflatedListing>) {
        // The listing is a finished frame and skips the encoder. Without the move this member
        // would be copied.
        return std::move(answer.frame);
    } else if constexpr (std::is_same_v<decltype(answer), std::optional<protocol::Answer<id>>>) {
        return answer ? protocol::EncodeAnswer<id>(*answer) : link::Bytes();  // empty: no answer
    } else {
        return protocol::EncodeAnswer<id>(answer);
    }
}

// clang-format off
#define QMESH_ROUTE(id, ...) Route{Command::id, Handled<Command::id, Handle##id>, __VA_ARGS__}
// clang-format on

// The handler of every command, in catalogue order; the argument counts come from the catalogue.
constexpr std::array kRoutes = {
    QMESH_ROUTE(Login),
    QMESH_ROUTE(GetBalance),
    QMESH_ROUTE(GetStatement, kBulk),
    QMESH_ROUTE(GetServers),
    QMESH_ROUTE(SaveServer),
    QMESH_ROUTE(DeleteServer),
    QMESH_ROUTE(GetDomainFilter),
    QMESH_ROUTE(SetDomainFilter),
    QMESH_ROUTE(SyncAllServers, kBulk),
    QMESH_ROUTE(GetProjects),
    QMESH_ROUTE(UploadProjects),
    QMESH_ROUTE(GetServerTime),
    QMESH_ROUTE(GetLines, kBulk),
    QMESH_ROUTE(AddLine),
    QMESH_ROUTE(DeleteLine),
    QMESH_ROUTE(ChangeLine),
    QMESH_ROUTE(AddLineHours),
    QMESH_ROUTE(AddPickupCode),
    QMESH_ROUTE(PickupCodeExists),
    QMESH_ROUTE(QueryPickupCode),
    QMESH_ROUTE(ListPickupCodes, kBulk),
    QMESH_ROUTE(DeletePickupCode),
    QMESH_ROUTE(CreateVoucher),
    QMESH_ROUTE(VoucherBalance),
    QMESH_ROUTE(BanVoucher),
    QMESH_ROUTE(UnbanVoucher),
};
#undef QMESH_ROUTE

// Compares sizes first, so the loop never indexes past the catalogue.
constexpr bool RoutesFollowCatalogue() {
    if (kRoutes.size() != protocol::kCatalogue.size()) return false;
    for (size_t i = 0; i < kRoutes.size(); ++i)
        if (kRoutes[i].id != protocol::kCatalogue[i].id) return false;
    return true;
}
static_assert(RoutesFollowCatalogue(), "every command of the catalogue needs its route, in catalogue order");

}  // namespace

// The command's value is the index, without a range check, so the values must count from 0 in
// catalogue order.
const Route& RouteOf(Command id) { return kRoutes[static_cast<size_t>(id)]; }

// No value means that the transaction could not begin or commit; empty bytes mean that the handler
// chose not to answer.
std::optional<link::Bytes> RunRoute(const Route& route, HandlerContext& context, const link::ItemList& arguments) {
    if (route.ReadsOnly()) return route.handler(context, arguments);
    Store::Transaction transaction(context.store);
    if (!transaction.Began()) return std::nullopt;
    link::Bytes answer = route.handler(context, arguments);
    // The answer was built before the commit, so it is thrown away when its changes were not
    // stored.
    if (!transaction.Commit()) return std::nullopt;
    return answer;
}

}  // namespace qmesh::central
