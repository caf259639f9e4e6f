// Every command reads its answer by the shape the catalogue gives it: any answer bytes, for every command that
// reads more than a result code (pickup-code details and lists, server records, login grants, vouchers...).
#include "commands/account.h"
#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "commands/projects.h"
#include "commands/servers.h"
#include "commands/scripted_sender.h"
#include "commands/vouchers.h"
#include "formats/pickup_code_details.h"
#include "fuzz_input.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testing::FixedAnswerSender sender(std::string(fuzz::Text(data, size)));
    const auto details = commands::QueryPickupCode(sender, "code");
    if (details.Ok()) (void)formats::BuildCodeDetailsText(details.value);
    (void)commands::ListPickupCodes(sender);
    (void)commands::FetchServerRecords(sender, true);
    (void)commands::Login(sender, link::StoredLogin{});
    (void)commands::GetBalance(sender);
    (void)commands::GetServerTime(sender);
    (void)commands::GetLines(sender, "");
    (void)commands::VoucherBalance(sender, "voucher");
    (void)commands::CreateVoucher(sender, 1.0, "");
    (void)commands::SyncAllServers(sender);
    (void)commands::GetStatement(sender, "account", "password");
    (void)commands::GetDomainFilter(sender, "node");
    (void)commands::GetProjects(sender);
    return 0;
}
