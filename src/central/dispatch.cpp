#include <array>

#include "central/handlers.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

using commands::Command;

constexpr bool kBulk = true;

// The handler of every command, in catalogue order; the argument counts come from the catalogue.
constexpr std::array kRoutes = {
    Route{Command::Login, nullptr},
    Route{Command::GetBalance, HandleGetBalance},
    Route{Command::GetStatement, HandleGetStatement, kBulk},
    Route{Command::GetServers, HandleGetServers},
    Route{Command::SaveServer, HandleSaveServer},
    Route{Command::DeleteServer, HandleDeleteServer},
    Route{Command::GetDomainFilter, HandleGetDomainFilter},
    Route{Command::SetDomainFilter, HandleSetDomainFilter},
    Route{Command::SyncAllServers, HandleSyncAllServers, kBulk},
    Route{Command::GetProjects, HandleGetProjects},
    Route{Command::UploadProjects, HandleUploadProjects},
    Route{Command::GetServerTime, HandleGetServerTime},
    Route{Command::GetLines, HandleGetLines, kBulk},
    Route{Command::AddLine, HandleAddLine},
    Route{Command::DeleteLine, HandleDeleteLine},
    Route{Command::ChangeLine, HandleChangeLine},
    Route{Command::AddLineHours, HandleAddLineHours},
    Route{Command::AddPickupCode, HandleAddPickupCode},
    Route{Command::PickupCodeExists, HandlePickupCodeExists},
    Route{Command::QueryPickupCode, HandleQueryPickupCode},
    Route{Command::ListPickupCodes, HandleListPickupCodes, kBulk},
    Route{Command::DeletePickupCode, HandleDeletePickupCode},
    Route{Command::CreateVoucher, HandleCreateVoucher},
    Route{Command::VoucherBalance, HandleVoucherBalance},
    Route{Command::BanVoucher, HandleBanVoucher},
    Route{Command::UnbanVoucher, HandleUnbanVoucher},
};

constexpr bool RoutesFollowCatalogue() {
    if (kRoutes.size() != commands::kCatalogue.size()) return false;
    for (size_t i = 0; i < kRoutes.size(); ++i)
        if (kRoutes[i].id != commands::kCatalogue[i].id) return false;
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
