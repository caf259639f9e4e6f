#pragma once
// Proxy line commands: the line listing, creating, deleting and changing lines, and their hours of validity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.h"
#include "formats/line_listing.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// Line types as the requests carry them.
inline constexpr int32_t kLineSocks5 = 1;
inline constexpr int32_t kLineHttp = 2;
/// Protocol value of "通讯_修改线路信息" that leaves the protocol unchanged.
inline constexpr int32_t kProtocolUnchanged = 0;
/// The text that leaves a field of "通讯_修改线路信息" unchanged.
inline constexpr std::string_view kFieldUnchanged = "*—*";

/// "通讯_获取线路信息" for one line server (node name), or for all when `nodeName` is empty: code 1 with the line
/// listing (UTF-8, read up to its first zero byte). A listing that does not inflate, or would inflate past
/// link::kMaxAnswerBytes with the answer it comes in, is kNoAnswer with the reason.
Result<std::string> GetLines(link::RequestSender& link, std::string_view nodeName);

/// GetLines with the listing as it came (GBK, up to its first zero byte), for readers that convert it one server
/// block at a time (formats::ForEachListedLineOfGbk) instead of holding it twice.
Result<std::string> GetLinesGbk(link::RequestSender& link, std::string_view nodeName);

/// The arguments of "通讯_添加线路".
struct NewLine {
    std::string nodeName;
    std::string user;
    std::string password;
    int32_t lineType = kLineSocks5;  // kLineSocks5 or kLineHttp
    int32_t days = 0;                // validity in days
    std::string remark;
    std::string project;
    std::string address;      // entry IP "/" port
    bool pickupMode = false;  // the line is bound to `pickupCode`
    std::string pickupCode;   // empty in line mode
    bool applyLimits = false;
    std::string upLimit;
    std::string downLimit;
    std::string connectionLimit;
};

/// "通讯_添加线路": 1 created, -1 no answer, -3 same user name exists, -4 agent balance too low, -5 unknown error,
/// -6 line server failed.
Result<> AddLine(link::RequestSender& link, const NewLine& line);

/// Reads one line back from its server's listing, after a request whose answer was lost: code 1 with the line's
/// record when the listing of `nodeName` holds `user`, code 1 and nullopt when it does not, kNoAnswer when the
/// listing could not be read (then nobody knows).
Result<std::optional<formats::LineRecord>> FindListedLine(link::RequestSender& link, std::string_view nodeName,
                                                          std::string_view user);

/// "通讯_删除线路": 1 deleted, -1 no answer, -2 the line no longer exists, -3 no right over this line.
Result<> DeleteLine(link::RequestSender& link, std::string_view nodeName, std::string_view user);

/// "通讯_修改线路信息": `protocol` 0 unchanged, 1 socks5, 2 http; a left-out remark or project is sent as "*—*".
/// Code 1 when the server reports success, 0 when it refuses.
Result<> ChangeLine(link::RequestSender& link, std::string_view nodeName, std::string_view user, int32_t protocol,
                const std::optional<std::string>& remark, const std::optional<std::string>& project);

/// "通讯_增减线路时间": adds `hours` (negative to subtract). 1 changed, -1 no answer, -2 the line no longer exists,
/// -3 no right over this line, -4 balance too low.
Result<> AddLineHours(link::RequestSender& link, std::string_view nodeName, std::string_view user, int32_t hours);

}  // namespace qmesh::commands
