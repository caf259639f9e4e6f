#include <array>

#include "central/handlers.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

using commands::Command;

// Argument counts are the request items after the command name; a command without arguments sends one empty item.
constexpr std::array kRoutes = {
    Route{Command::Login, 5, nullptr},
    Route{Command::GetBalance, 1, HandleGetBalance},
    Route{Command::GetStatement, 2, HandleGetStatement},
    Route{Command::GetServers, 1, HandleGetServers},
    Route{Command::SaveServer, 9, HandleSaveServer},
    Route{Command::DeleteServer, 1, HandleDeleteServer},
    Route{Command::GetDomainFilter, 1, HandleGetDomainFilter},
    Route{Command::SetDomainFilter, 2, HandleSetDomainFilter},
    Route{Command::SyncAllServers, 1, HandleSyncAllServers},
    Route{Command::GetProjects, 1, HandleGetProjects},
    Route{Command::UploadProjects, 1, HandleUploadProjects},
    Route{Command::GetServerTime, 1, HandleGetServerTime},
    Route{Command::GetLines, 1, HandleGetLines},
    Route{Command::AddLine, 14, HandleAddLine},
    Route{Command::DeleteLine, 2, HandleDeleteLine},
    Route{Command::ChangeLine, 5, HandleChangeLine},
    Route{Command::AddLineHours, 3, HandleAddLineHours},
    Route{Command::AddPickupCode, 7, HandleAddPickupCode},
    Route{Command::PickupCodeExists, 1, HandlePickupCodeExists},
    Route{Command::QueryPickupCode, 1, HandleQueryPickupCode},
    Route{Command::ListPickupCodes, 1, HandleListPickupCodes},
    Route{Command::DeletePickupCode, 1, HandleDeletePickupCode},
    Route{Command::CreateVoucher, 2, HandleCreateVoucher},
    Route{Command::VoucherBalance, 1, HandleVoucherBalance},
    Route{Command::BanVoucher, 1, HandleBanVoucher},
    Route{Command::UnbanVoucher, 1, HandleUnbanVoucher},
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

link::Bytes IntAnswer(int32_t value) { return link::IntItem(value); }
link::Bytes RealAnswer(double value) { return link::RealItem(value); }
link::Bytes BoolAnswer(bool value) { return link::BoolItem(value); }
link::Bytes RawTextAnswer(std::string_view utf8) { return support::Utf8ToGbk(utf8); }

}  // namespace qmesh::central
