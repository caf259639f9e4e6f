#include "central/failure_answers.h"

#include "central/handlers.h"
#include "protocol/answer_words.h"
#include "protocol/result_codes.h"

namespace qmesh::central {

std::optional<link::Bytes> NothingStoredAnswer(protocol::Command command) {
    using protocol::Command;
    switch (command) {
        case Command::SaveServer:
            return IntAnswer(protocol::SaveServerCode::Refused);
        case Command::SetDomainFilter:
            return IntAnswer(protocol::SetDomainFilterCode::SaveFailed);
        case Command::UploadProjects:
        case Command::ChangeLine:
            return BoolAnswer(false);
        case Command::AddLine:
            return IntAnswer(protocol::AddLineCode::UnknownError);
        case Command::AddLineHours:
            return IntAnswer(protocol::AddLineHoursCode::UnknownError);
        case Command::AddPickupCode:
            return IntAnswer(protocol::AddPickupCodeCode::StoreFailed);
        case Command::CreateVoucher:
            return link::SerializeItems({link::TextItem(protocol::kVoucherAnswerTag),
                                         IntAnswer(protocol::CreateVoucherCode::StoreFailed), link::TextItem("")});
        default:
            // Deleting, banning and unbanning have no failure of their own that would not say something untrue.
            return std::nullopt;
    }
}

}  // namespace qmesh::central
