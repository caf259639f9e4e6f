#pragma once
// Pickup-code commands: adding a code with its bound lines, testing and querying a code, listing and deleting codes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pickup_code_details.h"
#include "commands/result.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// The arguments of "通讯_新增提货码".
struct NewPickupCode {
    std::string code;
    int32_t codeDays = 0;    // validity of the code in days
    int32_t lineDays = 0;    // validity of the bound lines in days, counted from pickup
    std::string boundLines;  // the bound-lines text
    std::string project;
    int32_t lineCount = 0;  // number of lines created for the code
    int32_t lineType = 1;   // 1 socks5, 2 http
};

/// "通讯_新增提货码": 1 added, -1 no answer, -2 the code exists already.
Result<> AddPickupCode(link::RequestSender& link, const NewPickupCode& code);

/// "通讯_查询提货码是否已存在": 1 the code exists, -1 no answer; any other result means the code is free.
Result<> PickupCodeExists(link::RequestSender& link, std::string_view code);

/// Result code of QueryPickupCode for a code that does not exist.
inline constexpr int32_t kNoSuchCode = -2;

/// "通讯_查询提货码": 1 details returned, -1 no answer, -2 the code does not exist (the exact answer 01 02 01 01);
/// any other non-empty answer is code 1, with the details filled only when it is a list of exactly 15 items (else
/// they stay empty).
Result<formats::PickupCodeDetails> QueryPickupCode(link::RequestSender& link, std::string_view code);

struct PickupCodeList {
    bool noCodes = false;            // the answer 01 01 02: there are no pickup codes
    std::vector<std::string> codes;  // the codes in the server's order
};

/// "通讯_枚举所有提货码": code 1 with the codes, split at "|" (a trailing "|" gives no empty last code), or with
/// `noCodes` set; -1 when the exchange failed (an empty answer).
Result<PickupCodeList> ListPickupCodes(link::RequestSender& link);

/// "通讯_删除提货码": 1 deleted, -1 no answer.
Result<> DeletePickupCode(link::RequestSender& link, std::string_view code);

}  // namespace qmesh::commands
