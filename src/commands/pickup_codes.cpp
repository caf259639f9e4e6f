#include "commands/pickup_codes.h"

#include "commands/request.h"
#include "support/bool_text.h"
#include "support/text.h"

namespace qmesh::commands {
namespace {

constexpr std::string_view kNoSuchCode{"\x01\x02\x01\x01", 4};
constexpr std::string_view kNoCodes{"\x01\x01\x02", 3};

codes::PickupCodeDetails DetailsFromItems(const link::ItemList& items) {
    codes::PickupCodeDetails d;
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

int32_t AddPickupCode(link::RequestSender& link, const NewPickupCode& code) {
    return internal::ReadInteger(
        internal::Send(link, Command::AddPickupCode,
                       {link::TextItem(code.code), link::IntItem(code.codeDays), link::IntItem(code.lineDays),
                        link::TextItem(code.boundLines), link::TextItem(code.project), link::IntItem(code.lineCount),
                        link::IntItem(code.lineType)}));
}

int32_t PickupCodeExists(link::RequestSender& link, std::string_view code) {
    return internal::ReadInteger(internal::Send(link, Command::PickupCodeExists, {link::TextItem(code)}));
}

PickupCodeAnswer QueryPickupCode(link::RequestSender& link, std::string_view code) {
    link::Bytes answer = internal::Send(link, Command::QueryPickupCode, {link::TextItem(code)});
    PickupCodeAnswer out;
    if (answer.empty()) return out;
    if (answer == kNoSuchCode) {
        out.result = -2;
        return out;
    }
    out.result = 1;
    link::ItemList items;
    if (internal::ReadList(answer, Info(Command::QueryPickupCode).listItems, items)) {
        out.details = DetailsFromItems(items);
    }
    return out;
}

PickupCodeList ListPickupCodes(link::RequestSender& link) {
    link::Bytes answer = internal::Send(link, Command::ListPickupCodes, {});
    PickupCodeList out;
    if (answer.empty()) return out;
    if (answer == kNoCodes) {
        out.status = CodeListStatus::NoCodes;
        return out;
    }
    out.status = CodeListStatus::Listed;
    // Split after decoding: "|" is also a valid second byte of a GBK character.
    out.codes = support::SplitTextCopy(link::ItemText(answer), "|");
    return out;
}

int32_t DeletePickupCode(link::RequestSender& link, std::string_view code) {
    return internal::ReadInteger(internal::Send(link, Command::DeletePickupCode, {link::TextItem(code)}));
}

}  // namespace qmesh::commands
