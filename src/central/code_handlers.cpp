// Pickup codes: registration, the existence test, details, the code list and deletion.
#include "central/field_limits.h"
#include "central/handlers.h"
#include "central/text_rules.h"
#include "support/bool_text.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

constexpr int kMaxDays = 3650;
// Special answers
constexpr std::string_view kNoSuchCode = "\x01\x02\x01\x01";
constexpr std::string_view kNoCodes = "\x01\x01\x02";

// A code travels in the "|"-joined code list and in the line listing.
bool FitsCode(std::string_view code) {
    return !code.empty() && FitsField(code, kMaxNameBytes) && code.find('|') == std::string_view::npos &&
           !BreaksListings(code) &&
           code.find('&') == std::string_view::npos;
}

// Administrators see every code, agents the codes they created.
std::optional<PickupCode> VisibleCode(HandlerContext& context, const std::string& text) {
    auto code = context.store.FindCode(text);
    if (code && !context.caller.IsAdministrator() && code->creator != context.caller.account) return std::nullopt;
    return code;
}

std::string StatusText(const PickupCode& code, double now) {
    if (code.pickedUp) return code.pickupFailed ? "提取失败" : "已提取";
    return code.codeExpiresAt < now ? "已过期" : "未提取";
}

}  // namespace

link::Bytes HandleAddPickupCode(HandlerContext& context, const link::ItemList& arguments) {
    PickupCode code;
    code.code = link::ItemText(arguments[0]);
    const int codeDays = link::ItemInt(arguments[1]);
    code.lineDays = link::ItemInt(arguments[2]);
    code.boundLines = link::ItemText(arguments[3]);
    code.project = link::ItemText(arguments[4]);
    code.linesCreated = link::ItemInt(arguments[5]);
    code.protocol = link::ItemInt(arguments[6]);
    context.note = "with " + std::to_string(code.linesCreated) + " lines";
    if (!FitsCode(code.code) || codeDays < 1 || codeDays > kMaxDays || code.lineDays < 1 || code.lineDays > kMaxDays ||
        code.linesCreated < 0 || code.linesCreated > kMaxLinesPerCode || (code.protocol != 1 && code.protocol != 2) ||
        !FitsField(code.boundLines, kMaxListBytes) || !FitsField(code.project, kMaxNameBytes))
        return IntAnswer(-3);
    if (context.store.FindCode(code.code)) return IntAnswer(-2);
    code.creator = context.caller.account;
    code.createdAt = context.now;
    code.codeExpiresAt = support::OleDateAddDays(context.now, codeDays);
    return IntAnswer(context.store.InsertCode(code) ? 1 : -5);
}

// Codes are unique across all operators, so the test answers for every code, visible or not.
link::Bytes HandlePickupCodeExists(HandlerContext& context, const link::ItemList& arguments) {
    return IntAnswer(context.store.FindCode(link::ItemText(arguments[0])) ? 1 : -2);
}

link::Bytes HandleQueryPickupCode(HandlerContext& context, const link::ItemList& arguments) {
    auto code = VisibleCode(context, link::ItemText(arguments[0]));
    if (!code) return link::Bytes(kNoSuchCode);
    const bool expired = !code->pickedUp && code->codeExpiresAt < context.now;
    return link::SerializeItems({
        link::TextItem(code->creator),
        link::DateTimeItem(code->codeExpiresAt),
        link::IntItem(code->lineDays),
        link::TextItem(code->boundLines),
        link::TextItem(code->project),
        link::DateTimeItem(code->createdAt),
        link::TextItem(support::BoolText(code->pickedUp)),
        link::DateTimeItem(code->pickedUpAt),
        link::TextItem(code->pickedUpBy),
        link::TextItem(support::BoolText(expired)),      // 10: the code can no longer be picked up
        link::TextItem(code->pickupNote),                // 11: why the pickup failed
        link::TextItem(StatusText(*code, context.now)),  // 12: status in words
        link::IntItem(code->linesCreated),               // 13: lines created for the code
        link::TextItem(support::BoolText(code->pickupFailed)),
        link::IntItem(code->protocol),
    });
}

link::Bytes HandleListPickupCodes(HandlerContext& context, const link::ItemList&) {
    const auto codes = context.store.ListCodes(context.caller.IsAdministrator() ? "" : context.caller.account);
    context.note = std::to_string(codes.size()) + " codes";
    if (codes.empty()) return link::Bytes(kNoCodes);
    return RawTextAnswer(support::JoinText(codes, "|"));
}

link::Bytes HandleDeletePickupCode(HandlerContext& context, const link::ItemList& arguments) {
    auto code = context.store.FindCode(link::ItemText(arguments[0]));
    if (!code) return IntAnswer(-2);
    if (!context.caller.IsAdministrator() && code->creator != context.caller.account) return IntAnswer(-3);
    return IntAnswer(context.store.DeleteCode(code->code) ? 1 : -2);
}

}  // namespace qmesh::central
