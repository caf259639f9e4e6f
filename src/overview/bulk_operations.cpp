/*
 * Gives the bulk operations their wording and reduces each command's result to one BulkAnswer. One
 * table, read through TextsOf, holds the wording that differs per operation, and the confirmation,
 * log, progress, status and summary functions join its pieces with counts, reasons and cell texts.
 * ReadBulkAnswer fills the common fields through BulkAnswerOf and then adds the failure text for
 * the command's own code. The row functions at the end work apart from that table: they turn
 * overview cells into line records or clipboard text. Nothing here keeps state between calls.
 */
#include "overview/bulk_operations.h"

#include "overview/cell_values.h"

namespace qmesh::overview {
namespace {

// Text pieces of one operation, joined to values by the functions below. The views point at string
// literals, so they stay valid for the whole run.
struct OperationTexts {
    std::string_view logSuccess;   // + server + "，线路用户名|密码：" + user
    std::string_view logFailure;   // (+ reason + "，服务器：" for the delete and the hours) + server + ...
    std::string_view progress;     // + ok + "  失败：" + failed
    std::string_view finalStatus;  // + ok + "  失败：" + failed
    std::string_view confirmWhat;  // the confirmation's first line
    std::string_view refreshHint;  // end of the summary
    std::string_view summaryTitle;
    // When set, the summary gives the failure count even if it is 0.
    bool alwaysShowFailures = false;
};

constexpr std::string_view kChangedHint = "\r\n\r\n详细记录请查看日志，修改后列表并不会自动刷新";

// The enumerator's value is the row index, so the rows must stand in the order of BulkOperation:
// Delete is row 0, ChangeProtocol row 4. A new enumerator needs its row at the same position.
const OperationTexts& TextsOf(BulkOperation operation) {
    static const OperationTexts kTexts[] = {
        {"删除线路成功，服务器：", "删除线路失败！原因：", "删除线路中.. 成功：", "删除线路 成功：",
         "确认删除这些用户吗？此操作无法撤回！", "\r\n\r\n详细记录请查看日志，删除后列表并不会自动刷新", "删除结果",
         false},
        {"修改线路备注成功，服务器：", "修改线路备注成功失败！服务器：", "修改线路备注中.. 成功：",
         "修改线路备注 成功：", "确认修改这些线路的自定义备注？", kChangedHint, "修改备注结果", true},
        {"修改线路所属项目成功，服务器：", "修改线路所属项目失败！服务器：", "修改线路项目中.. 成功：",
         "修改线路项目 成功：", "确认修改这些线路的所属项目？", kChangedHint, "修改项目结果", false},
        {"增减线路时长成功，服务器：", "增减线路时长失败！原因：", "增减线路时长中.. 成功：", "增减线路时长 成功：", "",
         kChangedHint, "增减时长结果", false},
        {"修改线路协议成功，服务器：", "修改线路协议失败！服务器：", "修改线路协议中.. 成功：", "修改线路协议 成功：",
         "确认修改这些线路的协议类型？", kChangedHint, "修改协议结果", true},
    };
    return kTexts[static_cast<int>(operation)];
}

// True for the two operations whose logFailure ends in "原因：", so a reason has to follow it.
bool HasReason(BulkOperation operation) {
    return operation == BulkOperation::Delete || operation == BulkOperation::AddHours;
}

// Shared by the progress text and the final status, so both show counts alike: 3 done and 1 failed
// give the head, then "3  失败：1".
std::string Counted(std::string_view head, const BulkCounts& counts) {
    std::string text(head);
    text += std::to_string(counts.ok);
    text += "  失败：";
    text += std::to_string(counts.failed);
    return text;
}

}  // namespace

// The result is a view into the cell's text, so that text must outlive it. "a&b&c" gives "c"; a
// cell ending in "&" gives an empty view, just like one without "&".
std::string_view LineServerIdentifier(std::string_view serverCell) {
    const size_t amp = serverCell.rfind('&');
    return amp == std::string_view::npos ? std::string_view() : serverCell.substr(amp + 1);
}

BulkInputBox BulkInput(BulkOperation operation) {
    switch (operation) {
        case BulkOperation::Delete:
            return {};
        case BulkOperation::ChangeRemark:
            return {"自定义备注用于搜索或者你自己查看，不影响线路使用，可以随意更改", "请输入自定义备注"};
        case BulkOperation::ChangeProject:
            return {"修改项目将会解除IP与项目的绑定，影响线路生成，请慎重修改！点击取消则不修改", "请输入绑定"};
        case BulkOperation::AddHours:
            return {
                "加时间输入正数如 10 则为增加时长 ，减时间输入负数如 -10 则为减少，单位小时（未激活的提货码线路将会被"
                "跳过！），到期部分的线路时长并不会被扣费",
                "请输入欲增减的时长"};
        case BulkOperation::ChangeProtocol:
            return {"输入1修改为sock5协议，2修改为http协议，请慎重修改！点击取消则不修改", "请输入协议"};
    }
    // Reached only by a value that is none of the enumerators, since each case above returns.
    return {};
}

std::string BulkConfirmation(BulkOperation operation, size_t count, std::string_view hoursInput) {
    std::string text;
    // The hours row leaves confirmWhat empty, because its question depends on the sign and the
    // typed text; it is put together here instead.
    if (operation == BulkOperation::AddHours) {
        // "10" asks about adding; "-10", "0" and a text without digits all ask about reducing. The
        // input itself follows unparsed, so "-10" keeps its minus sign.
        text = IntegerValue(hoursInput) > 0 ? "确认给这些线路<增加时常> " : "确认给这些线路<减少时常> ";
        text += hoursInput;
        text += " 个小时？\r\n共选中 ";
        text += std::to_string(count);
        text += std::string(" 个项目\r\n") + std::string(kChangeRunNote) + "（未激活的提货码线路将会被跳过！）";
        return text;
    }
    text = TextsOf(operation).confirmWhat;
    text += "\r\n共选中 ";
    text += std::to_string(count);
    text += " 个项目\r\n";
    text += operation == BulkOperation::Delete ? kDeleteRunNote : kChangeRunNote;
    return text;
}

namespace {

constexpr std::string_view kLineGone = "线路已不存在";
constexpr std::string_view kNoRight = "无权操作此线路";

}  // namespace

BulkAnswer ReadBulkAnswer(const commands::Result<protocol::DeleteLineCode>& result) {
    BulkAnswer answer = BulkAnswerOf(result);
    // Without an answer the code says nothing about the line, and BulkAnswerOf has already set
    // failure to kBulkConnectionFailed; going on could replace that text.
    if (!result.Answered()) return answer;
    switch (result.code) {
        case protocol::DeleteLineCode::Deleted: break;
        case protocol::DeleteLineCode::NoSuchLine: answer.failure = kLineGone; break;
        case protocol::DeleteLineCode::NoRight: answer.failure = kNoRight; break;
    }
    return answer;
}

BulkAnswer ReadBulkAnswer(const commands::Result<protocol::AddLineHoursCode>& result) {
    BulkAnswer answer = BulkAnswerOf(result);
    if (!result.Answered()) return answer;
    switch (result.code) {
        case protocol::AddLineHoursCode::Changed: break;
        case protocol::AddLineHoursCode::NoSuchLine: answer.failure = kLineGone; break;
        case protocol::AddLineHoursCode::NoRight: answer.failure = kNoRight; break;
        case protocol::AddLineHoursCode::BalanceTooLow:
            answer.failure = "用户余额不足";
            // Kept beside the failure text so that these lines can be counted apart; the summary
            // then reports them as a part of the failed ones.
            answer.shortOfBalance = true;
            break;
        // Leaves failure empty: the command names no cause that could be shown.
        case protocol::AddLineHoursCode::UnknownError: break;
    }
    return answer;
}

// An answered result of this kind never gets a failure text, whether accepted or not; only a lost
// connection sets one.
BulkAnswer ReadBulkAnswer(const commands::Result<protocol::Acceptance>& result) { return BulkAnswerOf(result); }

std::string BulkLogLine(BulkOperation operation, bool success, std::string_view reason, std::string_view server,
                        std::string_view user) {
    const OperationTexts& texts = TextsOf(operation);
    std::string line(success ? texts.logSuccess : texts.logFailure);
    // Delete and hours failures always carry the reason. For the three change operations a reason
    // is written only if it is kUnknownReason, and any other one passed in is left out of the
    // line.
    if (!success && (HasReason(operation) || reason == kUnknownReason)) {
        line += reason;
        line += "，服务器：";
    }
    line += server;
    line += "，线路用户名|密码：";
    line += user;
    return line;
}

std::string BulkProgressText(BulkOperation operation, const BulkCounts& counts) {
    return Counted(TextsOf(operation).progress, counts);
}

std::string BulkFinalStatus(BulkOperation operation, const BulkCounts& counts) {
    std::string text = Counted(TextsOf(operation).finalStatus, counts);
    // Both extra counts appear only when above 0, so a run that went through with every answer
    // known shows just successes and failures.
    if (counts.unknown > 0) text += "  " + std::string(kUnknownReason) + "：" + std::to_string(counts.unknown);
    if (counts.notSent > 0) text += "  " + std::string(kStoppedNote) + std::to_string(counts.notSent);
    return text;
}

// For hours with 8 done and 2 failed, one of them for lack of balance, the text starts "成功：8 ，失败：2
// ，余额不足失败：1". A delete with 8 done and no failure shows only "成功：8" before the hint.
std::string BulkSummary(BulkOperation operation, const BulkCounts& counts) {
    const OperationTexts& texts = TextsOf(operation);
    std::string text = "成功：" + std::to_string(counts.ok);
    if (texts.alwaysShowFailures || counts.failed > 0) text += " ，失败：" + std::to_string(counts.failed);
    if (operation == BulkOperation::AddHours && counts.shortOfBalance > 0) {
        text += " ，余额不足失败：" + std::to_string(counts.shortOfBalance);
    }
    if (counts.unknown > 0) text += " ，" + std::string(kUnknownReason) + "：" + std::to_string(counts.unknown);
    if (counts.notSent > 0) text += " ，" + std::string(kStoppedNote) + std::to_string(counts.notSent);
    text += texts.refreshHint;
    return text;
}

std::string_view BulkSummaryTitle(BulkOperation operation) { return TextsOf(operation).summaryTitle; }

// The initializers follow the field order of CopiedLine. All fields are strings, so a swapped pair
// would still compile and put a value in the wrong place.
CopiedLine CopiedLineOf(const std::array<std::string, kOverviewColumnCount>& cells) {
    return {cells[kColumnEnabled],    cells[kColumnLineType],   cells[kColumnUser],   cells[kColumnPassword],
            cells[kColumnExpiryDate], cells[kColumnExpiryTime], cells[kColumnAddress]};
}

formats::LineRecord LineRecordOfRow(const std::array<std::string, kOverviewColumnCount>& cells) {
    formats::LineRecord record;
    record.server = cells[kColumnServer];
    record.user = cells[kColumnUser];
    record.password = cells[kColumnPassword];
    record.enabled = cells[kColumnEnabled] == "√" ? "真" : "假";
    const std::string& type = cells[kColumnLineType];
    // Turns the shown name back into the record's code; a type that is neither name passes through
    // unchanged.
    record.protocol = type == "Sock5" ? "1" : type == "http" ? "2" : type;
    record.maxConnections = cells[kColumnMaxConnections];
    const std::string& bandwidth = cells[kColumnBandwidth];
    const size_t slash = bandwidth.find('/');
    // "100/200" gives 100 up and 200 down. Without a slash, find returns npos, so substr takes the
    // whole cell as the up value and down stays empty.
    record.upKbps = bandwidth.substr(0, slash);
    record.downKbps = slash == std::string::npos ? std::string() : bandwidth.substr(slash + 1);
    record.remark = cells[kColumnRemark];
    record.pickupCode = cells[kColumnPickupCode];
    record.address = cells[kColumnAddress];
    record.project = cells[kColumnProject];
    record.createdAt = cells[kColumnCreatedAt];
    record.creator = cells[kColumnCreator];
    record.expiresAt = cells[kColumnExpiryDate] + " " + cells[kColumnExpiryTime];
    return record;
}

// One pass sorts the lines into two groups, so row order is kept within each group. A group
// without lines gets no heading, and a blank line closes the http group.
std::string BuildLineCopyText(const std::vector<CopiedLine>& lines) {
    std::string http;
    std::string socks;
    for (const CopiedLine& line : lines) {
        std::string& group = line.lineType == "http" ? http : socks;
        for (char c : line.address) group += c == '/' ? '|' : c;
        group += '|';
        group += line.user;
        group += '|';
        group += line.password;
        group += '|';
        // The note takes the place of the expiry, so a disabled line still has its five fields.
        if (line.enabled != "√") {
            group += "线路未启用！";
        } else {
            group += line.expiryDate;
            group += ' ';
            group += line.expiryTime;
        }
        group += "\r\n";
    }
    std::string text = "格式为 ip|端口|账号|密码|到期时间\r\n\r\n";
    if (!http.empty()) text += "http协议线路:\r\n" + http + "\r\n";
    if (!socks.empty()) text += "Sock5协议线路:\r\n" + socks;
    return text;
}

}  // namespace qmesh::overview
