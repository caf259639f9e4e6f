#include "commands/lines.h"

#include "commands/request.h"

namespace qmesh::commands {

Result<std::string> GetLines(link::RequestSender& link, std::string_view nodeName) {
    auto answer = internal::Call<Command::GetLines>(link, link::TextItem(nodeName));
    return answer.With(answer.code, link::ItemText(answer.value));
}

Result<std::string> GetLinesGbk(link::RequestSender& link, std::string_view nodeName) {
    auto answer = internal::Call<Command::GetLines>(link, link::TextItem(nodeName));
    answer.value.resize(link::ItemTextBytes(answer.value).size());
    return answer.With(answer.code, std::move(answer.value));
}

Result<> AddLine(link::RequestSender& link, const NewLine& line) {
    return internal::Call<Command::AddLine>(
        link, link::TextItem(line.nodeName), link::TextItem(line.user), link::TextItem(line.password),
        link::IntItem(line.lineType), link::IntItem(line.days), link::TextItem(line.remark),
        link::TextItem(line.project), link::TextItem(line.address), link::BoolItem(line.pickupMode),
        link::TextItem(line.pickupCode), link::BoolItem(line.applyLimits), link::TextItem(line.upLimit),
        link::TextItem(line.downLimit), link::TextItem(line.connectionLimit));
}

Result<> DeleteLine(link::RequestSender& link, std::string_view nodeName, std::string_view user) {
    return internal::Call<Command::DeleteLine>(link, link::TextItem(nodeName), link::TextItem(user));
}

Result<> ChangeLine(link::RequestSender& link, std::string_view nodeName, std::string_view user, int32_t protocol,
                    const std::optional<std::string>& remark, const std::optional<std::string>& project) {
    return internal::Call<Command::ChangeLine>(link, link::TextItem(nodeName), link::TextItem(user),
                                               link::IntItem(protocol),
                                               link::TextItem(remark ? std::string_view(*remark) : kFieldUnchanged),
                                               link::TextItem(project ? std::string_view(*project) : kFieldUnchanged));
}

Result<> AddLineHours(link::RequestSender& link, std::string_view nodeName, std::string_view user, int32_t hours) {
    return internal::Call<Command::AddLineHours>(link, link::TextItem(nodeName), link::TextItem(user),
                                                 link::IntItem(hours));
}

Result<std::optional<formats::LineRecord>> FindListedLine(link::RequestSender& link, std::string_view nodeName,
                                                          std::string_view user) {
    auto listing = GetLines(link, nodeName);
    std::optional<formats::LineRecord> found;
    if (listing.Ok()) {
        formats::ForEachListedLine(listing.value, [&](const formats::LineView& line) {
            if (!found && line.user == user) found = formats::RecordOf(line);
        });
    }
    return listing.With(listing.code, std::move(found));
}

}  // namespace qmesh::commands
