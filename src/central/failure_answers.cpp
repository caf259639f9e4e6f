/*
 * Turns a writing command into an encoded answer carrying that command's own failure code, for
 * when its changes did not reach the store; it keeps no state and looks at nothing but the
 * command.
 */
#include "central/failure_answers.h"

#include "protocol/answer_codec.h"
#include "protocol/result_codes.h"

namespace qmesh::central {

std::optional<link::Bytes> NothingStoredAnswer(protocol::Command command) {
    using protocol::Command;
    using protocol::EncodeAnswer;
    // Each case names its command twice because EncodeAnswer needs it at compile time; the two
    // must agree, or the answer is encoded for another command.
    switch (command) {
        case Command::SaveServer:
            return EncodeAnswer<Command::SaveServer>(protocol::SaveServerCode::Refused);
        case Command::SetDomainFilter:
            return EncodeAnswer<Command::SetDomainFilter>(protocol::SetDomainFilterCode::SaveFailed);
        case Command::UploadProjects:
            return EncodeAnswer<Command::UploadProjects>(protocol::Acceptance::Refused);
        case Command::ChangeLine:
            return EncodeAnswer<Command::ChangeLine>(protocol::Acceptance::Refused);
        case Command::AddLine:
            return EncodeAnswer<Command::AddLine>(protocol::AddLineCode::UnknownError);
        case Command::AddLineHours:
            return EncodeAnswer<Command::AddLineHours>(protocol::AddLineHoursCode::UnknownError);
        case Command::AddPickupCode:
            return EncodeAnswer<Command::AddPickupCode>(protocol::AddPickupCodeCode::StoreFailed);
        case Command::CreateVoucher:
            return EncodeAnswer<Command::CreateVoucher>(
                protocol::VoucherCreatedAnswer{protocol::CreateVoucherCode::StoreFailed, ""});
        // Commands that only read end up here too, as does a new writing command until it gets a
        // case.
        default:
            // Deleting, banning and unbanning have no failure of their own that would not say something untrue.
            return std::nullopt;
    }
}

}  // namespace qmesh::central
