#pragma once
// Pickup-code commands: adding a code with its bound lines, testing and querying a code, listing and deleting codes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.h"
#include "formats/pickup_code_details.h"
#include "link/server_link.h"
#include "protocol/answers.h"
#include "protocol/requests.h"

namespace qmesh::commands {

/// The arguments of "通讯_新增提货码".
using NewPickupCode = protocol::AddPickupCodeRequest;

/// "通讯_新增提货码".
Result<protocol::AddPickupCodeCode> AddPickupCode(link::RequestSender& link, const NewPickupCode& code);

/// "通讯_查询提货码是否已存在": every code but Exists means the code is free.
Result<protocol::PickupCodeExistsCode> PickupCodeExists(link::RequestSender& link, std::string_view code);

/// "通讯_查询提货码": Found with the details (a list of exactly 15 items), NoSuchCode for the exact answer
/// 01 02 01 01; any other answer is no answer (Unreadable).
Result<protocol::QueryPickupCodeCode, formats::PickupCodeDetails> QueryPickupCode(link::RequestSender& link,
                                                                                 std::string_view code);

/// `noCodes` for the answer 01 01 02 (there are no pickup codes), else the codes in the server's order.
using PickupCodeList = protocol::PickupCodeListAnswer;

/// "通讯_枚举所有提货码": the codes, split at "|" (a trailing "|" gives no empty last code), or `noCodes` set; an
/// empty answer is no answer.
DataResult<PickupCodeList> ListPickupCodes(link::RequestSender& link);

/// "通讯_删除提货码".
Result<protocol::DeletePickupCodeCode> DeletePickupCode(link::RequestSender& link, std::string_view code);

}  // namespace qmesh::commands
