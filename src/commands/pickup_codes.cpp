#include "commands/pickup_codes.h"

#include "commands/request.h"
#include "support/bool_text.h"
#include "support/text.h"

namespace qmesh::commands {
namespace {

constexpr std::string_view kNoSuchCodeAnswer{"\x01\x02\x01\x01", 4};
constexpr std::string_view kNoCodesAnswer{"\x01\x01\x02", 3};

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

Result<> AddPickupCode(link::RequestSender& link, const NewPickupCode& code) {
    return internal::Call<Command::AddPickupCode>(link, link::TextItem(code.code), link::IntItem(code.codeDays),
                                                  link::IntItem(code.lineDays), link::TextItem(code.boundLines),
                                                  link::TextItem(code.project), link::IntItem(code.lineCount),
                                                  link::IntItem(code.lineType));
}

Result<> PickupCodeExists(link::RequestSender& link, std::string_view code) {
    return internal::Call<Command::PickupCodeExists>(link, link::TextItem(code));
}

Result<formats::PickupCodeDetails> QueryPickupCode(link::RequestSender& link, std::string_view code) {
    // The special answer is not a list: read the raw reply before the list shape.
    const link::Reply reply = internal::SendCommand(link, Command::QueryPickupCode, {link::TextItem(code)});
    const bool noSuchCode = reply.Answered() && reply.bytes == kNoSuchCodeAnswer;
    const bool empty = !reply.Answered() || reply.bytes.empty();
    auto answer = internal::ReadAnswer<Command::QueryPickupCode>(reply);
    if (empty) return answer.With(kNoAnswer, formats::PickupCodeDetails{});
    if (noSuchCode) return answer.With(kNoSuchCode, formats::PickupCodeDetails{});
    return answer.With(kOk, answer.Ok() ? DetailsFromItems(answer.value) : formats::PickupCodeDetails{});
}

Result<PickupCodeList> ListPickupCodes(link::RequestSender& link) {
    auto answer = internal::Call<Command::ListPickupCodes>(link);
    if (!answer.Ok() || answer.value.empty()) return answer.With(kNoAnswer, PickupCodeList{});
    if (answer.value == kNoCodesAnswer) return answer.With(kOk, PickupCodeList{true, {}});
    // Split after decoding: "|" is also a valid second byte of a GBK character.
    return answer.With(kOk, PickupCodeList{false, support::SplitTextCopy(link::ItemText(answer.value), "|")});
}

Result<> DeletePickupCode(link::RequestSender& link, std::string_view code) {
    return internal::Call<Command::DeletePickupCode>(link, link::TextItem(code));
}

}  // namespace qmesh::commands
