#include "commands/lines.h"

#include "commands/request.h"
#include "link/frames.h"

namespace qmesh::commands {

LineListingAnswer GetLines(link::RequestSender& link, std::string_view nodeName) {
    link::Bytes answer = internal::Send(link, Command::GetLines, {link::TextItem(nodeName)});
    if (answer.empty()) return {};
    // A frame that fails to decompress still counts as an answer: an empty listing.
    return {true, link::ItemText(link::DecompressFrame(answer))};
}

int32_t AddLine(link::RequestSender& link, const NewLine& line) {
    return internal::ReadInteger(
        internal::Send(link, Command::AddLine,
                       {link::TextItem(line.nodeName), link::TextItem(line.user), link::TextItem(line.password),
                        link::IntItem(line.lineType), link::IntItem(line.days), link::TextItem(line.remark),
                        link::TextItem(line.project), link::TextItem(line.address), link::BoolItem(line.pickupMode),
                        link::TextItem(line.pickupCode), link::BoolItem(line.applyLimits), link::TextItem(line.upLimit),
                        link::TextItem(line.downLimit), link::TextItem(line.connectionLimit)}));
}

int32_t DeleteLine(link::RequestSender& link, std::string_view nodeName, std::string_view user) {
    return internal::ReadInteger(
        internal::Send(link, Command::DeleteLine, {link::TextItem(nodeName), link::TextItem(user)}));
}

bool ChangeLine(link::RequestSender& link, std::string_view nodeName, std::string_view user, int32_t protocol,
                const std::optional<std::string>& remark, const std::optional<std::string>& project) {
    return internal::ReadBoolean(
        internal::Send(link, Command::ChangeLine,
                       {link::TextItem(nodeName), link::TextItem(user), link::IntItem(protocol),
                        link::TextItem(remark ? std::string_view(*remark) : kFieldUnchanged),
                        link::TextItem(project ? std::string_view(*project) : kFieldUnchanged)}));
}

int32_t AddLineHours(link::RequestSender& link, std::string_view nodeName, std::string_view user, int32_t hours) {
    return internal::ReadInteger(internal::Send(
        link, Command::AddLineHours, {link::TextItem(nodeName), link::TextItem(user), link::IntItem(hours)}));
}

}  // namespace qmesh::commands
