#include "commands/pickup_codes.h"

#include "commands/request.h"
#include "protocol/answer_words.h"
#include "support/bool_text.h"
#include "support/text.h"

namespace qmesh::commands {
namespace {

formats::PickupCodeDetails DetailsFromItems(const link::ItemList& items) {
    formats::PickupCodeDetails d;
    d.creator = link::ItemText(items[0]);
    d.codeExpiresAt = link::ItemDateTime(items[1]);
    d.lineDays = link::ItemInt(items[2]);
    d.boundLines = link::ItemText(items[3]);
    d.project = link::ItemText(items[4]);
    d.createdAt = link::ItemDateTime(items[5]);
    d.pickedUp = support::TextIsTrue(link::ItemText(items[6]));
    d.pickedUpAt = link::ItemDateTime(items[7]);
    d.pickedUpBy = link::ItemText(items[8]);
    // Items 10 to 13 carry nothing the console reads.
    d.pickupFailed = support::TextIsTrue(link::ItemText(items[13]));
    d.protocol = link::ItemInt(items[14]);
    return d;
}

}  // namespace

Result<protocol::AddPickupCodeCode> AddPickupCode(link::RequestSender& link, const NewPickupCode& code) {
    return internal::AsCode<protocol::AddPickupCodeCode>(internal::Call(link, code));
}

Result<protocol::PickupCodeExistsCode> PickupCodeExists(link::RequestSender& link, std::string_view code) {
    return internal::AsCode<protocol::PickupCodeExistsCode>(
        internal::Call(link, protocol::PickupCodeExistsRequest{std::string(code)}));
}

Result<protocol::QueryPickupCodeCode, formats::PickupCodeDetails> QueryPickupCode(link::RequestSender& link,
                                                                                 std::string_view code) {
    using protocol::QueryPickupCodeCode;
    // The special answer is not a list: read the raw reply before the list shape.
    const link::Reply reply = internal::Send(link, protocol::QueryPickupCodeRequest{std::string(code)});
    const bool noSuchCode = reply.Answered() && reply.bytes == protocol::kNoSuchCodeAnswer;
    auto answer = internal::ReadAnswer<protocol::Command::QueryPickupCode>(reply);
    if (noSuchCode)
        return internal::ReadRaw(reply).With(QueryPickupCodeCode::NoSuchCode, formats::PickupCodeDetails{});
    if (!answer.Answered()) return answer.With(QueryPickupCodeCode{}, formats::PickupCodeDetails{});
    return answer.With(QueryPickupCodeCode::Found, DetailsFromItems(answer.value));
}

DataResult<PickupCodeList> ListPickupCodes(link::RequestSender& link) {
    auto answer = internal::Call(link, protocol::ListPickupCodesRequest{});
    if (answer.Answered() && answer.value.empty())
        return answer.Unreadable<protocol::Returned, PickupCodeList>("an empty answer");
    if (!answer.Answered()) return answer.With(protocol::Returned{}, PickupCodeList{});
    if (answer.value == protocol::kNoCodesAnswer) return answer.With(protocol::Returned::Yes, PickupCodeList{true, {}});
    // Split after decoding: "|" is also a valid second byte of a GBK character.
    return answer.With(protocol::Returned::Yes,
                       PickupCodeList{false, support::SplitTextCopy(link::ItemText(answer.value), "|")});
}

Result<protocol::DeletePickupCodeCode> DeletePickupCode(link::RequestSender& link, std::string_view code) {
    return internal::AsCode<protocol::DeletePickupCodeCode>(
        internal::Call(link, protocol::DeletePickupCodeRequest{std::string(code)}));
}

}  // namespace qmesh::commands
