#include <array>

#include "central/handlers.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

using protocol::Command;

constexpr bool kBulk = true;

// A handler behind the decoder of its request record.
template <class Record, link::Bytes (*handle)(HandlerContext&, const Record&)>
link::Bytes Decoded(HandlerContext& context, const link::ItemList& arguments) {
    return handle(context, protocol::DecodeArguments<Record>(arguments));
}

#define QMESH_ROUTE(id, ...) Route{Command::id, Decoded<protocol::id##Request, Handle##id>, __VA_ARGS__}

// The handler of every command, in catalogue order; the argument counts come from the catalogue.
constexpr std::array kRoutes = {
    Route{Command::Login, nullptr},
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

constexpr bool RoutesFollowCatalogue() {
    if (kRoutes.size() != protocol::kCatalogue.size()) return false;
    for (size_t i = 0; i < kRoutes.size(); ++i)
        if (kRoutes[i].id != protocol::kCatalogue[i].id) return false;
    return true;
}
static_assert(RoutesFollowCatalogue(), "every command of the catalogue needs its route, in catalogue order");

}  // namespace

const Route& RouteOf(Command id) { return kRoutes[static_cast<size_t>(id)]; }

std::optional<link::Bytes> RunRoute(const Route& route, HandlerContext& context, const link::ItemList& arguments) {
    if (route.ReadsOnly()) return route.handler(context, arguments);
    Store::Transaction transaction(context.store);
    if (!transaction.Began()) return std::nullopt;
    link::Bytes answer = route.handler(context, arguments);
    if (!transaction.Commit()) return std::nullopt;
    return answer;
}

link::Bytes IntAnswer(int32_t value) { return link::IntItem(value); }
link::Bytes RealAnswer(double value) { return link::RealItem(value); }
link::Bytes BoolAnswer(bool value) { return link::BoolItem(value); }
link::Bytes RawTextAnswer(std::string_view utf8) { return support::Utf8ToGbk(utf8); }

}  // namespace qmesh::central
