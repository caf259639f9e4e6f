/*
 * Sends the pickup code commands and turns their answers into results. Adding, testing and
 * deleting give a bare verdict, a query also gives the details of the code, and the listing is
 * passed on as received. SettleAddPickupCode and SettleDeletePickupCode use QueryPickupCode to see
 * whether their change took place.
 */
#include "commands/pickup_codes.h"

#include "commands/request.h"

namespace qmesh::commands {
namespace {

// The fields of the code's items that the console reads.
formats::PickupCodeDetails DetailsOf(const protocol::PickupCodeInfo& info) {
    formats::PickupCodeDetails d;
    d.creator = info.creator;
    d.codeExpiresAt = info.codeExpiresAt;
    d.lineDays = info.lineDays;
    d.boundLines = info.boundLines;
    d.project = info.project;
    d.createdAt = info.createdAt;
    d.pickedUp = info.pickedUp;
    d.pickedUpAt = info.pickedUpAt;
    d.pickedUpBy = info.pickedUpBy;
    d.pickupFailed = info.pickupFailed;
    d.protocol = info.protocol;
    return d;
}

}  // namespace

Result<protocol::AddPickupCodeCode> AddPickupCode(link::RequestSender& link, const NewPickupCode& code) {
    return internal::AsVerdict(internal::Call(link, code));
}

Result<protocol::PickupCodeExistsCode> PickupCodeExists(link::RequestSender& link, std::string_view code) {
    return internal::AsVerdict(internal::Call(link, protocol::PickupCodeExistsRequest{std::string(code)}));
}

Result<protocol::QueryPickupCodeCode, formats::PickupCodeDetails> QueryPickupCode(link::RequestSender& link,
                                                                                 std::string_view code) {
    auto answer = internal::Call(link, protocol::QueryPickupCodeRequest{std::string(code)});
    // Without an answer there is no code to report, so a value-initialized one fills the place and
    // means nothing. Callers must test Answered() before reading `code`, as the read-backs do.
    if (!answer.Answered()) return answer.With(protocol::QueryPickupCodeCode{}, formats::PickupCodeDetails{});
    // The details are filled in whatever the code is, so read them only after checking for Found.
    return answer.With(answer.value.code, DetailsOf(answer.value.info));
}

DataResult<PickupCodeList> ListPickupCodes(link::RequestSender& link) {
    return internal::Call(link, protocol::ListPickupCodesRequest{});
}

Result<protocol::DeletePickupCodeCode> DeletePickupCode(link::RequestSender& link, std::string_view code) {
    return internal::AsVerdict(internal::Call(link, protocol::DeletePickupCodeRequest{std::string(code)}));
}

}  // namespace qmesh::commands
