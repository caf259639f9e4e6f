#pragma once
// What each command's result codes mean, in qmeshctl's words. Every function switches over its code's enum
// without a default, so a code added to an enum cannot go without its text.
#include <string_view>

#include "protocol/login.h"
#include "protocol/result_codes.h"

namespace qmesh::cli {

/// The reason a result code gives for a failure; empty for a success and for a code that gives no reason.
std::string_view CodeText(protocol::LoginResult code);
std::string_view CodeText(protocol::Returned code);
std::string_view CodeText(protocol::Acceptance code);
std::string_view CodeText(protocol::StatementCode code);
std::string_view CodeText(protocol::DomainFilterCode code);
std::string_view CodeText(protocol::SaveServerCode code);
std::string_view CodeText(protocol::DeleteServerCode code);
std::string_view CodeText(protocol::SetDomainFilterCode code);
std::string_view CodeText(protocol::AddLineCode code);
std::string_view CodeText(protocol::DeleteLineCode code);
std::string_view CodeText(protocol::AddLineHoursCode code);
std::string_view CodeText(protocol::AddPickupCodeCode code);
std::string_view CodeText(protocol::PickupCodeExistsCode code);
std::string_view CodeText(protocol::QueryPickupCodeCode code);
std::string_view CodeText(protocol::DeletePickupCodeCode code);
std::string_view CodeText(protocol::CreateVoucherCode code);
std::string_view CodeText(protocol::VoucherBalanceCode code);
std::string_view CodeText(protocol::VoucherBanCode code);

}  // namespace qmesh::cli
