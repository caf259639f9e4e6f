/*
 * Wraps each proxy line command in a function that builds its request, sends it through
 * internal::Call and shapes the outcome. The two listing calls return text, while the changing
 * calls reduce the answer to a verdict with internal::AsVerdict. Nothing here retries or reads
 * back; SettleAddLine and its siblings add that on top.
 */
#include "commands/lines.h"

#include "commands/request.h"
#include "support/text.h"

namespace qmesh::commands {

DataResult<std::string> GetLines(link::RequestSender& link, std::string_view nodeName) {
    auto answer = internal::Call(link, protocol::GetLinesRequest{std::string(nodeName)});
    // The converted text is a second string beside the GBK one, so both are in memory until this
    // returns.
    return answer.With(answer.code, support::GbkToUtf8(answer.value.listing));
}

// Moves the listing out of the answer, with no conversion and no second copy.
DataResult<std::string> GetLinesGbk(link::RequestSender& link, std::string_view nodeName) {
    auto answer = internal::Call(link, protocol::GetLinesRequest{std::string(nodeName)});
    return answer.With(answer.code, std::move(answer.value.listing));
}

Result<protocol::AddLineCode> AddLine(link::RequestSender& link, const NewLine& line) {
    return internal::AsVerdict(internal::Call(link, line));
}

Result<protocol::DeleteLineCode> DeleteLine(link::RequestSender& link, std::string_view nodeName,
                                            std::string_view user) {
    return internal::AsVerdict(
        internal::Call(link, protocol::DeleteLineRequest{std::string(nodeName), std::string(user)}));
}

Result<protocol::Acceptance> ChangeLine(link::RequestSender& link, std::string_view nodeName, std::string_view user,
                                        std::optional<protocol::LineType> lineType,
                                        const std::optional<std::string>& remark,
                                        const std::optional<std::string>& project) {
    // Stands in only for a remark or project that was left out. An empty string that was passed is
    // a real value and is sent as empty.
    const std::string unchanged(protocol::kFieldUnchanged);
    return internal::AsVerdict(
        internal::Call(link, protocol::ChangeLineRequest{std::string(nodeName), std::string(user), lineType,
                                                         remark.value_or(unchanged), project.value_or(unchanged)}));
}

Result<protocol::AddLineHoursCode> AddLineHours(link::RequestSender& link, std::string_view nodeName,
                                                std::string_view user, int32_t hours) {
    return internal::AsVerdict(
        internal::Call(link, protocol::AddLineHoursRequest{std::string(nodeName), std::string(user), hours}));
}

}  // namespace qmesh::commands
