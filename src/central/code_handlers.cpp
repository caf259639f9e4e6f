// Pickup codes: registration, the existence test, details, the code list and deletion.
#include "central/field_limits.h"
#include "central/handlers.h"
#include "central/text_rules.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

// Answers the operators' requests about pickup codes from the store in the handler context.
// Registering copies the request into a PickupCode, checks its fields, looks for a duplicate and
// only then stamps creator and times. The details and the list show an agent only the codes it
// created, while the existence test looks at all codes. Expiry is not stored as a state: it is
// worked out by comparing codeExpiresAt with the context's time at each question.
constexpr int kMaxDays = 3650;
using protocol::AddPickupCodeCode;
using protocol::DeletePickupCodeCode;
using protocol::PickupCodeExistsCode;

// A code travels in the "|"-joined code list and in the line listing.
bool FitsCode(std::string_view code) {
    return !code.empty() && FitsField(code, kMaxNameBytes) && code.find('|') == std::string_view::npos &&
           !BreaksListings(code) &&
           code.find('&') == std::string_view::npos;
}

// Administrators see every code, agents the codes they created.
std::optional<PickupCode> VisibleCode(HandlerContext& context, const std::string& text) {
    auto code = context.store.FindCode(text);
    // A code of another creator gives the same nullopt as a missing one, so an agent's query
    // answers NoSuchCode and does not reveal that the code exists.
    if (code && !context.caller.IsAdministrator() && code->creator != context.caller.account) return std::nullopt;
    return code;
}

// Pickup outranks expiry: a code picked up in time keeps its pickup status after its expiry date.
// The failure mark counts only once pickedUp is set. The comparison is strict, so a code expiring
// exactly now is still open.
std::string StatusText(const PickupCode& code, double now) {
    if (code.pickedUp) return code.pickupFailed ? "提取失败" : "已提取";
    return code.codeExpiresAt < now ? "已过期" : "未提取";
}

}  // namespace

AddPickupCodeCode HandleAddPickupCode(HandlerContext& context, const protocol::AddPickupCodeRequest& request) {
    PickupCode code;
    code.code = request.code;
    const int codeDays = request.codeDays;
    code.lineDays = request.lineDays;
    code.boundLines = request.boundLines;
    code.project = request.project;
    code.linesCreated = request.lineCount;
    code.protocol = protocol::WireValue(request.lineType);
    context.note = "with " + std::to_string(code.linesCreated) + " lines";
    // All limits are tested before the store is asked. Day counts run from 1 to 3650, so 0 and
    // 3651 are refused; a line count of 0 passes, a negative one does not.
    if (!FitsCode(code.code) || codeDays < 1 || codeDays > kMaxDays || code.lineDays < 1 || code.lineDays > kMaxDays ||
        code.linesCreated < 0 || code.linesCreated > kMaxLinesPerCode || !protocol::LineTypeFromWire(code.protocol) ||
        !FitsField(code.boundLines, kMaxListBytes) || !FitsField(code.project, kMaxNameBytes))
        return AddPickupCodeCode::Invalid;
    if (context.store.FindCode(code.code)) return AddPickupCodeCode::CodeExists;
    code.creator = context.caller.account;
    code.createdAt = context.now;
    // Both dates come from the same context.now, so the code lives exactly codeDays: 30 days give
    // an expiry 30 days after createdAt. The lines' own term, lineDays, is kept separately.
    code.codeExpiresAt = support::OleDateAddDays(context.now, codeDays);
    return context.store.InsertCode(code) ? AddPickupCodeCode::Added : AddPickupCodeCode::StoreFailed;
}

// Codes are unique across all operators, so the test answers for every code, visible or not.
PickupCodeExistsCode HandlePickupCodeExists(HandlerContext& context, const protocol::PickupCodeExistsRequest& request) {
    return context.store.FindCode(request.code) ? PickupCodeExistsCode::Exists : PickupCodeExistsCode::Free;
}

protocol::PickupCodeAnswer HandleQueryPickupCode(HandlerContext& context,
                                                 const protocol::QueryPickupCodeRequest& request) {
    auto code = VisibleCode(context, request.code);
    if (!code) return {protocol::QueryPickupCodeCode::NoSuchCode, {}};
    protocol::PickupCodeInfo info;
    info.creator = code->creator;
    info.codeExpiresAt = code->codeExpiresAt;
    info.lineDays = code->lineDays;
    info.boundLines = code->boundLines;
    info.project = code->project;
    info.createdAt = code->createdAt;
    info.pickedUp = code->pickedUp;
    info.pickedUpAt = code->pickedUpAt;
    info.pickedUpBy = code->pickedUpBy;
    info.expired = !code->pickedUp && code->codeExpiresAt < context.now;
    info.pickupNote = code->pickupNote;
    info.status = StatusText(*code, context.now);
    info.linesCreated = code->linesCreated;
    info.pickupFailed = code->pickupFailed;
    info.protocol = code->protocol;
    return {protocol::QueryPickupCodeCode::Found, std::move(info)};
}

protocol::PickupCodeListAnswer HandleListPickupCodes(HandlerContext& context, const protocol::ListPickupCodesRequest&) {
    auto codes = context.store.ListCodes(context.caller.IsAdministrator() ? "" : context.caller.account);
    context.note = std::to_string(codes.size()) + " codes";
    // The braces evaluate from left to right, so empty() is read before the list is moved out.
    // Swapping the two would test a moved-from list.
    return {codes.empty(), std::move(codes)};
}

DeletePickupCodeCode HandleDeletePickupCode(HandlerContext& context, const protocol::DeletePickupCodeRequest& request) {
    auto code = context.store.FindCode(request.code);
    if (!code) return DeletePickupCodeCode::NoSuchCode;
    // Unlike the details query, deletion tells an agent that a foreign code exists, by answering
    // NoRight instead of NoSuchCode.
    if (!context.caller.IsAdministrator() && code->creator != context.caller.account)
        return DeletePickupCodeCode::NoRight;
    return context.store.DeleteCode(code->code) ? DeletePickupCodeCode::Deleted : DeletePickupCodeCode::NoSuchCode;
}

}  // namespace qmesh::central
