#pragma once
// Pickup-code commands: adding a code with its bound lines, testing and querying a code, listing and deleting codes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codes/pickup_code_details.h"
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
int32_t AddPickupCode(link::RequestSender& link, const NewPickupCode& code);

/// "通讯_查询提货码是否已存在": 1 the code exists, -1 no answer; any other result means the code is free.
int32_t PickupCodeExists(link::RequestSender& link, std::string_view code);

struct PickupCodeAnswer {
    int32_t result = -1;  // 1 details returned, -1 no answer, -2 the code does not exist
    codes::PickupCodeDetails details;
};

/// "通讯_查询提货码": the exact answer 01 02 01 01 means the code does not exist; any other non-empty answer is
/// result 1, with the details filled only when it is a list of exactly 15 items (else they stay empty).
PickupCodeAnswer QueryPickupCode(link::RequestSender& link, std::string_view code);

enum class CodeListStatus {
    Failed,   // the exchange failed
    NoCodes,  // the answer 01 01 02: there are no pickup codes
    Listed,   // `codes` holds the codes in the server's order
};

struct PickupCodeList {
    CodeListStatus status = CodeListStatus::Failed;
    std::vector<std::string> codes;
};

/// "通讯_枚举所有提货码": the codes, split at "|" (a trailing "|" gives no empty last code).
PickupCodeList ListPickupCodes(link::RequestSender& link);

/// "通讯_删除提货码": 1 deleted, -1 no answer.
int32_t DeletePickupCode(link::RequestSender& link, std::string_view code);

}  // namespace qmesh::commands
