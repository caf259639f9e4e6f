/*
 * Turns typed form texts into a configuration to send, server records back into form texts, and
 * command outcomes into messages and log lines. The functions share no state and neither show nor
 * send anything themselves. On the way out the line breaks of the IP list become a marker and then
 * "|"; on the way in each entry gets its line break back. The texts for a settled change deal with
 * an unknown outcome and a read-back first and leave the rest to the overload for the last answer.
 */
#include "servers/server_config.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "support/leading_number.h"
#include "support/real_tolerance.h"
#include "support/text.h"

namespace qmesh::servers {

using protocol::DeleteServerCode;
using protocol::SaveServerCode;
using protocol::SetDomainFilterCode;
namespace {

using support::kRealTolerance;
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kLineBreakMarker = "#换行#";

// Typed numbers as this form has always read them: an integer beyond 64 bits counts as none (0), and a "+" may
// stand before a "-".
constexpr support::LeadingNumberRules kTypedNumbers{.overflow = support::LeadingNumberRules::Overflow::Zero,
                                                    .plusBeforeMinus = true};

// Gives the shortest text that reads back as the same double, with a "." in any locale: 0.5 gives
// "0.5". The "1" stands in only when the conversion fails.
std::string RealText(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("1");
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// `from` must not be empty: it would be found again after each insertion and the loop would not
// end. The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

ConfigCheck CheckServerConfig(const ServerFields& fields) {
    // The marker keeps line breaks apart from a typed "|" until the check below has run: "a\r\nb"
    // becomes "a#换行#b" here and "a|b" in the configuration, while a typed "a|b" is refused.
    const std::string ipList = ReplaceAll(fields.ipList, kLineBreak, kLineBreakMarker);
    const double price = support::LeadingReal(fields.price, kTypedNumbers);
    ConfigCheck check;
    // The chain stops at the first failure, so forbidden characters are reported before empty
    // fields. A price within kRealTolerance of 0 counts as 0.
    if (price <= kRealTolerance) {
        check.error = "价格设置错误！";
    } else if (Contains(fields.nodeName, "&")) {
        // List items have the form "manageAddress&nodeName"; a second "&" would make three parts,
        // and NodeNameOfItem would find no name.
        check.error = "服务器别名输入错误！禁止出现&字符";
    } else if (Contains(ipList, "|")) {
        check.error = "IP端口输入错误！禁止出现|字符";
    } else if (Contains(fields.ip, "|")) {
        check.error = "服务器IP输入错误！禁止出现|字符";
    } else if (fields.nodeName.empty()) {
        check.error = "服务器别名不能为空！这个设置非常重要";
    } else if (ipList.empty()) {
        check.error = "服务器线路列表为空，请至少设置一个线路！";
    } else if (fields.ip.empty()) {
        check.error = "IP不可为空！";
    } else if (fields.port.empty()) {
        check.error = "端口不可为空！";
    } else if (support::LeadingInt64(fields.socks5Port, kTypedNumbers) <= 0) {
        // A number beyond 64 bits reads as 0 under kTypedNumbers and ends up here too.
        check.error = "sock5端口不可为空！";
    } else if (support::LeadingInt64(fields.httpPort, kTypedNumbers) <= 0) {
        check.error = "http端口不可为空！";
    }
    // With an error set, config keeps its defaults and must not be sent.
    if (check.error) return check;

    check.config.nodeName = fields.nodeName;
    check.config.manageAddress = fields.ip + ":" + fields.port;
    check.config.entryIps = ReplaceAll(ipList, kLineBreakMarker, "|");
    check.config.pricePerDay = price;
    check.config.upLimit = fields.up;
    check.config.downLimit = fields.down;
    check.config.connectionLimit = fields.connections;
    check.config.socks5Port = fields.socks5Port;
    check.config.httpPort = fields.httpPort;
    return check;
}

std::optional<ServerFields> FieldsOfRecord(const formats::ServerRecord& record) {
    // "host:8080" gives two parts; a host with a ":" of its own gives more, and the record cannot
    // be shown.
    const auto address = support::SplitTextCopy(record.manageAddress, ":");
    if (address.size() != 2) return std::nullopt;
    // 0 and -7 both show as "-1", 500 as "500".
    auto limit = [](int32_t value) { return std::to_string(value < 1 ? -1 : value); };
    ServerFields fields;
    fields.ip = address[0];
    fields.port = address[1];
    fields.nodeName = record.nodeName;
    fields.price = record.pricePerDay > kRealTolerance ? RealText(record.pricePerDay) : "1";
    fields.connections = limit(record.maxConnections);
    fields.up = limit(record.upKbps);
    fields.down = limit(record.downKbps);
    fields.socks5Port = std::to_string(record.socks5Port);
    fields.httpPort = std::to_string(record.httpPort);
    // The entries "a", "" and "b" give "a\r\nb\r\n"; saved unchanged, this goes out as "a|b|",
    // with an empty last entry.
    for (const std::string& ip : record.entryIps) {
        if (!ip.empty()) fields.ipList += ip + std::string(kLineBreak);
    }
    return fields;
}

std::optional<std::string> NodeNameOfItem(std::string_view item) {
    const auto parts = support::SplitTextCopy(item, "&");
    if (parts.size() != 2) return std::nullopt;
    return parts[1];
}

std::string FilterListText(std::string_view json) {
    // With exceptions off, a parse error gives a discarded value, which is not an object, so bad
    // text ends at the next line.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return {};
    const auto data = document.find("data");
    if (data == document.end() || !data->is_object()) return {};
    const auto list = data->find("list");
    if (list == data->end() || !list->is_array()) return {};
    std::string text;
    for (const nlohmann::json& entry : *list) {
        // The type test has to come first, since get_ref throws on an entry that is not a string.
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
            text += entry.get_ref<const std::string&>() + std::string(kLineBreak);
    }
    return text;
}

PageMessage SaveResultMessage(const commands::Result<SaveServerCode>& result) {
    if (!result.Answered()) return {"连接服务器失败，请检查连接后重试", "失败"};
    switch (result.code) {
        case SaveServerCode::Added: return {"添加服务器成功", "成功"};
        case SaveServerCode::Changed: return {"修改服务器成功", "成功"};
        case SaveServerCode::Unreachable: return {"测试连接此线路服务器失败，请检查线路服务器ip端口信息后重试", "失败"};
        case SaveServerCode::Refused: return {"添加失败：-3", "失败"};
    }
    // Reached when the code is a number that the enum does not list; its type can hold any
    // int32_t.
    return {"添加失败：未知错误", "失败"};
}

std::optional<std::string> DeleteLogLine(std::string_view item, const commands::Result<DeleteServerCode>& result) {
    const std::string server = "服务器 " + std::string(item);
    if (!result.Answered()) return server + " 删除失败：连接服务器失败，请检查连接后重试";
    switch (result.code) {
        case DeleteServerCode::Deleted: return server + " 删除成功";
        case DeleteServerCode::NoSuchServer: return server + " 删除失败：删除失败：此服务器配置已不存在";
    }
    return std::nullopt;
}

std::string DeleteSummary(int successes, int failures, int unknown, size_t notDone) {
    std::string text = "删除成功 " + std::to_string(successes);
    if (failures > 0) text += "，失败数量 " + std::to_string(failures) + "，错误原因请查阅日志";
    text += commands::UnknownCountText(unknown);
    if (notDone > 0) {
        // Unknown outcomes count as tried: 3 successes, 1 failure, 1 unknown and 2 not done pass 5
        // and 2 to the stopped-run text.
        text += "\r\n" + commands::StoppedRunText(static_cast<size_t>(successes + failures + unknown), notDone);
    }
    return text;
}

std::optional<PageMessage> FilterSaveMessage(const commands::Result<SetDomainFilterCode>& result) {
    if (!result.Answered()) return PageMessage{"连接服务器失败", "失败"};
    switch (result.code) {
        case SetDomainFilterCode::Saved: return PageMessage{"设置成功", "成功"};
        case SetDomainFilterCode::SaveFailed: return PageMessage{"设置失败", "失败"};
        case SetDomainFilterCode::Unreachable: return PageMessage{"连接此线路服务器失败！", "失败"};
    }
    return std::nullopt;
}

std::optional<std::string> FilterToAllLogLine(std::string_view item,
                                              const commands::Result<SetDomainFilterCode>& result) {
    const std::string failed = std::string(item) + "  更新域名过滤规则失败";
    if (!result.Answered()) return failed;
    switch (result.code) {
        case SetDomainFilterCode::Saved: return std::string(item) + "  更新域名过滤规则成功";
        case SetDomainFilterCode::SaveFailed: return failed;
        case SetDomainFilterCode::Unreachable: return failed + "_连接此线路服务器失败！";
    }
    return std::nullopt;
}

std::string FilterToAllSummary(int successes, int failures, int unknown, size_t notDone) {
    std::string text = "成功：" + std::to_string(successes);
    if (failures > 0) text += "，失败：" + std::to_string(failures) + "，具体原因请查阅日志";
    text += commands::UnknownCountText(unknown);
    if (notDone > 0) {
        text += "\r\n" + commands::StoppedRunText(static_cast<size_t>(successes + failures + unknown), notDone);
    }
    return text;
}

PageMessage SaveResultMessage(const SaveSettlement& settled) {
    if (settled.IsUnknown()) return {std::string(commands::kUnknownOutcomeText), "提示"};
    // Tested before the last answer, which need not be a success when the read-back found the
    // change. The text says neither added nor changed; only a result code tells these apart.
    if (settled.IsDone() && settled.readBack) return {"保存服务器成功", "成功"};
    return SaveResultMessage(settled.last);
}

std::optional<std::string> DeleteLogLine(std::string_view item, const DeleteSettlement& settled) {
    const std::string server = "服务器 " + std::string(item);
    if (settled.IsUnknown()) return server + " 删除" + std::string(commands::kUnknownOutcomeText);
    if (settled.IsDone() && settled.readBack) return server + " 删除成功";
    return DeleteLogLine(item, settled.last);
}

std::optional<PageMessage> FilterSaveMessage(const FilterSettlement& settled) {
    if (settled.IsUnknown()) return PageMessage{std::string(commands::kUnknownOutcomeText), "提示"};
    if (settled.IsDone() && settled.readBack) return PageMessage{"设置成功", "成功"};
    return FilterSaveMessage(settled.last);
}

std::optional<std::string> FilterToAllLogLine(std::string_view item, const FilterSettlement& settled) {
    if (settled.IsUnknown()) return std::string(item) + "  更新域名过滤规则" + std::string(commands::kUnknownOutcomeText);
    if (settled.IsDone() && settled.readBack) return std::string(item) + "  更新域名过滤规则成功";
    // A nullopt for an unlisted code passes through, so nothing is logged for it.
    return FilterToAllLogLine(item, settled.last);
}

PageMessage SyncMessage(const commands::DataResult<std::string>& answer) {
    // A failed request does not prove that the sync did not run, so the text sends the operator to
    // the server for the result.
    if (!answer.Ok()) {
        return {"同步失败，可能原因有：\r\n1.与服务器通讯失败，请检查本机网络，可重新登陆后重试\r\n"
                "2.服务器线路过多，同步所需时长超过预期，可到服务端查看同步结果",
                "失败"};
    }
    if (!answer.value.empty())
        return {"所有服务器后台数据同步完毕,以下为错误信息:\r\n\r\n" + answer.value, " "};
    return {"所有服务器后台数据同步完毕,未发现错误信息", " "};
}

}  // namespace qmesh::servers
