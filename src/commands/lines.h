#pragma once
// Proxy line commands: the line listing, creating, deleting and changing lines, and their hours of validity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "formats/line_listing.h"
#include "link/server_link.h"
#include "protocol/requests.h"

namespace qmesh::commands {

/// "通讯_获取线路信息" for one line server (node name), or for all when `nodeName` is empty: the line listing (UTF-8,
/// read up to its first zero byte). A listing that does not inflate, or would inflate past link::kMaxAnswerBytes
/// with the answer it comes in, is no answer, with the reason.
DataResult<std::string> GetLines(link::RequestSender& link, std::string_view nodeName);

/// GetLines with the listing as it came (GBK, up to its first zero byte), for readers that convert it one server
/// block at a time (formats::ForEachListedLineOfGbk) instead of holding it twice.
DataResult<std::string> GetLinesGbk(link::RequestSender& link, std::string_view nodeName);

/// The arguments of "通讯_添加线路".
using NewLine = protocol::AddLineRequest;

/// "通讯_添加线路".
Result<protocol::AddLineCode> AddLine(link::RequestSender& link, const NewLine& line);

/// "通讯_删除线路".
Result<protocol::DeleteLineCode> DeleteLine(link::RequestSender& link, std::string_view nodeName,
                                            std::string_view user);

/// "通讯_修改线路信息": a left-out line type, remark or project is left as it is (sent as 0 and "*—*").
Result<protocol::Acceptance> ChangeLine(link::RequestSender& link, std::string_view nodeName, std::string_view user,
                                        std::optional<protocol::LineType> lineType,
                                        const std::optional<std::string>& remark,
                                        const std::optional<std::string>& project);

/// "通讯_增减线路时间": adds `hours` (negative to subtract).
Result<protocol::AddLineHoursCode> AddLineHours(link::RequestSender& link, std::string_view nodeName,
                                                std::string_view user, int32_t hours);

}  // namespace qmesh::commands
