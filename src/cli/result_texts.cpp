/*
 * Turns result codes into short English reasons for failure. The overload is chosen by the enum's
 * type alone, so callers pass the code they received and need no table or key. Each returned view
 * points at a string literal or at one of the constants below, so it stays valid for the whole run
 * and nobody has to free or copy it. An empty view does not prove success: several overloads also
 * return it for failures, so callers have to judge success by the code itself.
 */
#include "cli/result_texts.h"

namespace qmesh::cli {

using namespace protocol;

namespace {

// These phrases are each used by two overloads, so that the same failure reads the same from
// either command. Changing one changes the output of both.
constexpr std::string_view kLineServerUnreachable = "the central server could not reach the line server";
constexpr std::string_view kLineGone = "the line no longer exists";
constexpr std::string_view kNoRightOverLine = "no right over this line";
constexpr std::string_view kWrongVoucher = "wrong voucher";
constexpr std::string_view kVoucherUsed = "the voucher is already used";
constexpr std::string_view kBalanceTooLow = "balance too low";

}  // namespace

// An unknown account and a wrong password share one text, so the output does not tell which of the
// two was wrong.
std::string_view CodeText(LoginResult code) {
    switch (code) {
        case kLoginOk: return {};
        case kLoginUnknownAccount:
        case kLoginWrongPassword: return "wrong account or password";
        case kLoginExpired: return "the account has expired";
        case kLoginError: return "unknown error, ask the administrator";
        case kLoginWrongVersion: return "this console version does not match the server";
        case kLoginBanned: return "the account is banned";
        case kLoginBlacklisted: return "the account is blacklisted";
        case kLoginTooFrequent: return "logins too frequent, try again later";
    }
    // Reached only by a number that matches no enumerator, for instance one cast from a server's
    // answer. It yields no reason rather than undefined behaviour from running off the end; the
    // same return closes the other overloads, except the one for PickupCodeExistsCode.
    return {};
}

std::string_view CodeText(Returned code) {
    switch (code) {
        case Returned::Yes: return {};
    }
    return {};
}

std::string_view CodeText(Acceptance code) {
    switch (code) {
        case Acceptance::Accepted:
        // A refusal is silent here, unlike SaveServerCode::Refused below, which has a word of its
        // own.
        case Acceptance::Refused: return {};
    }
    return {};
}

std::string_view CodeText(StatementCode code) {
    switch (code) {
        case StatementCode::Returned:
        case StatementCode::NotYourAccount:
        // Both failures come back empty, so a caller that prints only this text would show nothing
        // for them.
        case StatementCode::WrongPassword: return {};
    }
    return {};
}

std::string_view CodeText(DomainFilterCode code) {
    switch (code) {
        case DomainFilterCode::Returned:
        case DomainFilterCode::NoSuchServer: return {};
    }
    return {};
}

std::string_view CodeText(SaveServerCode code) {
    switch (code) {
        case SaveServerCode::Added:
        case SaveServerCode::Changed: return {};
        case SaveServerCode::Unreachable: return kLineServerUnreachable;
        case SaveServerCode::Refused: return "refused";
    }
    return {};
}

std::string_view CodeText(DeleteServerCode code) {
    switch (code) {
        case DeleteServerCode::Deleted: return {};
        case DeleteServerCode::NoSuchServer: return "the server configuration no longer exists";
    }
    return {};
}

std::string_view CodeText(SetDomainFilterCode code) {
    switch (code) {
        case SetDomainFilterCode::Saved: return {};
        case SetDomainFilterCode::SaveFailed: return "saving failed";
        case SetDomainFilterCode::Unreachable: return kLineServerUnreachable;
    }
    return {};
}

std::string_view CodeText(AddLineCode code) {
    switch (code) {
        case AddLineCode::Created: return {};
        case AddLineCode::UserExists: return "a line with the same user name exists";
        // Worded apart from kBalanceTooLow because it names the agent's balance; the other balance
        // failures use the shared phrase.
        case AddLineCode::BalanceTooLow: return "agent balance too low";
        case AddLineCode::UnknownError: return "unknown error";
        case AddLineCode::LineServerFailed: return "the line server failed";
    }
    return {};
}

std::string_view CodeText(DeleteLineCode code) {
    switch (code) {
        case DeleteLineCode::Deleted: return {};
        case DeleteLineCode::NoSuchLine: return kLineGone;
        case DeleteLineCode::NoRight: return kNoRightOverLine;
    }
    return {};
}

std::string_view CodeText(AddLineHoursCode code) {
    switch (code) {
        case AddLineHoursCode::Changed:
        // UnknownError gives no text here, though AddLineCode::UnknownError does: the two enums
        // are handled separately, and a caller has to supply its own words for this one.
        case AddLineHoursCode::UnknownError: return {};
        case AddLineHoursCode::NoSuchLine: return kLineGone;
        case AddLineHoursCode::NoRight: return kNoRightOverLine;
        case AddLineHoursCode::BalanceTooLow: return kBalanceTooLow;
    }
    return {};
}

std::string_view CodeText(AddPickupCodeCode code) {
    switch (code) {
        case AddPickupCodeCode::Added:
        case AddPickupCodeCode::Invalid:
        // Only a duplicate code gets a reason; Invalid and StoreFailed look the same as Added to
        // anyone who reads the text alone.
        case AddPickupCodeCode::StoreFailed: return {};
        case AddPickupCodeCode::CodeExists: return "the pickup code exists already";
    }
    return {};
}

std::string_view CodeText(PickupCodeExistsCode code) {
    // Every code but Exists means the code is free.
    switch (code) {
        // Finding the code is the success here, the reverse of AddPickupCodeCode, where an
        // existing code is the failure.
        case PickupCodeExistsCode::Exists: return {};
        // Breaks out to the return below the switch, so a value outside the enum gets the same
        // text as Free instead of an empty one.
        case PickupCodeExistsCode::Free: break;
    }
    return "the pickup code does not exist";
}

std::string_view CodeText(QueryPickupCodeCode code) {
    switch (code) {
        case QueryPickupCodeCode::Found: return {};
        case QueryPickupCodeCode::NoSuchCode: return "the pickup code does not exist";
    }
    return {};
}

std::string_view CodeText(DeletePickupCodeCode code) {
    switch (code) {
        case DeletePickupCodeCode::Deleted:
        case DeletePickupCodeCode::NoSuchCode:
        // No outcome of a deletion has a text, so the result can be told only from the code.
        case DeletePickupCodeCode::NoRight: return {};
    }
    return {};
}

std::string_view CodeText(CreateVoucherCode code) {
    switch (code) {
        case CreateVoucherCode::Created: return {};
        case CreateVoucherCode::StoreFailed: return "the server failed to store the voucher";
        case CreateVoucherCode::ParametersMissing: return "parameters missing";
        case CreateVoucherCode::BalanceTooLow: return kBalanceTooLow;
    }
    return {};
}

std::string_view CodeText(VoucherBalanceCode code) {
    switch (code) {
        case VoucherBalanceCode::Balance:
        case VoucherBalanceCode::Failed:
        // Failed and Unrecognised carry no reason, while the three cases below explain why the
        // voucher itself has no usable balance.
        case VoucherBalanceCode::Unrecognised: return {};
        case VoucherBalanceCode::WrongVoucher: return kWrongVoucher;
        case VoucherBalanceCode::AlreadyUsed: return kVoucherUsed;
        case VoucherBalanceCode::Banned: return "the voucher is banned";
    }
    return {};
}

std::string_view CodeText(VoucherBanCode code) {
    switch (code) {
        case VoucherBanCode::Done: return {};
        case VoucherBanCode::WrongVoucher: return kWrongVoucher;
        case VoucherBanCode::AlreadyUsed: return kVoucherUsed;
        case VoucherBanCode::NoRight: return "no right over this voucher";
    }
    return {};
}

}  // namespace qmesh::cli
