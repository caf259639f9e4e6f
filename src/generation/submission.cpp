/*
 * Creates the previewed lines on the server and says what came of each, in the row texts, the
 * result file and the counts. SubmitOneRow checks and sends one row, possibly alongside others,
 * and returns a RowOutcome; SubmitRows applies these in row order, and there the report is filled
 * and the events are raised. RunSubmission then writes the file and, in pickup-code mode,
 * registers the code with the bound-lines text gathered on the way. An outcome that cannot be
 * settled is kept apart as unknown, since the line or code may exist all the same.
 */
#include "generation/submission.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "commands/account.h"
#include "commands/changes.h"
#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "link/reply.h"
#include "support/date_time.h"
#include "support/in_flight.h"
#include "support/text.h"

namespace qmesh::generation {
namespace {

using protocol::AddLineCode;

// What a row shows for a line the server did not create; empty for a code that has no text.
std::string_view AddLineRefusalText(AddLineCode code) {
    switch (code) {
        case AddLineCode::UserExists:
            return "已有相同用户名";
        case AddLineCode::BalanceTooLow:
            return "代理余额不足";
        case AddLineCode::UnknownError:
            return "未知错误";
        case AddLineCode::LineServerFailed:
            return "线路服务器异常";
        case AddLineCode::Created:
            break;
    }
    return {};
}

constexpr std::string_view kPickupCreatedPrefix = "<提交成功>  ";
constexpr std::string_view kFailedPrefix = "<!提交失败!>  ";
constexpr std::string_view kUnknownPrefix = "<?结果未知?>  ";

const formats::ServerRecord* FindServer(const std::vector<formats::ServerRecord>& servers, std::string_view node) {
    for (const auto& server : servers)
        if (server.nodeName == node) return &server;
    return nullptr;
}

std::string WithoutDayMarks(std::string_view text) {
    std::string out(text);
    for (size_t at; (at = out.find("天")) != std::string::npos;) out.erase(at, std::string_view("天").size());
    return out;
}

}  // namespace

// The column line must match what SubmitRows appends, which is fileFields and then the expiry: an
// end date in line mode, the days of validity in pickup mode, where the header also names the code
// and its project.
std::string ResultFileHeader(const SubmitSettings& settings) {
    const std::string protocol = settings.lineType == protocol::LineType::Socks5 ? "Sock5" : "http";
    if (settings.mode == SubmitMode::Lines)
        return "线路协议：" + protocol + "\r\n格式为 IP|端口|账号|密码|到期时间\r\n";
    return "线路协议：" + protocol + "提货码为：" + settings.pickupCode + "，提货码绑定项目：" + settings.project +
           "\r\n以下为生成参数，无需发给用户，用户提货时会自动显示\r\n\r\n-------------------------------------\r\n"
           "格式为 IP|端口|账号|密码|有效天数\r\n";
}

namespace {

// What one row's request came to; SubmitRows applies it in row order.
struct RowOutcome {
    // NotSent is the start value, so the early returns of SubmitOneRow need to set the refusal
    // alone. Such a row gets its text and counts as handled, but adds nothing to the file, the
    // bound lines or the created, failed and unknown counts.
    enum class Kind { NotSent, Created, Failed, Unknown } kind = Kind::NotSent;
    std::string refusal;    // the server's refusal text, or why the row was not sent (NotSent)
    bool answered = false;  // the last attempt was answered (else `reason` says why not)
    std::string reason;
    std::string user, validity;
    int days = 0;
    std::string fileFields;  // "ip|port|user|password|" of the result file
    std::string pickupLine;  // the row's line of the bound-lines text
};

// May run at the same time as other rows, so it leaves the report and the events alone and hands
// everything back in the outcome; the read-backs are shared among the rows.
RowOutcome SubmitOneRow(link::RequestSender& link, const PreviewRow& row,
                        const std::vector<formats::ServerRecord>& servers, const SubmitSettings& settings,
                        commands::LineReadBacks& readBacks) {
    RowOutcome outcome;
    const std::string& node = row.nodeName;
    if (node.empty()) {
        outcome.refusal = kNoServerText;
        return outcome;
    }
    const formats::ServerRecord* server = FindServer(servers, node);
    if (!server) {
        outcome.refusal = kServerGoneText;
        return outcome;
    }
    // A row reads ip/port/user/password/validity, the last part being a text such as 30天. A slash
    // inside the password makes six parts, and the row is turned away rather than sent with
    // shifted fields.
    const auto parts = support::SplitTextCopy(row.lineText, "/");
    if (parts.size() != 5) {
        outcome.refusal = kBadLineText;
        return outcome;
    }
    const std::string& ip = parts[0];
    const std::string& port = parts[1];
    const std::string& user = parts[2];
    const std::string& password = parts[3];
    outcome.user = user;
    outcome.validity = parts[4];
    // Filled in before the request, because failed and unknown rows go into the file and the bound
    // lines as well.
    outcome.fileFields = ip + "|" + port + "|" + user + "|" + password + "|";
    outcome.pickupLine =
        server->manageAddress + "&" + node + "|" + ip + ":" + port + ":" + user + ":" + password + "\r\n";
    const bool pickup = settings.mode == SubmitMode::PickupCode;

    commands::NewLine line;
    line.nodeName = node;
    line.user = user;
    line.password = password;
    line.lineType = settings.lineType;
    line.days = LeadingInteger(WithoutDayMarks(outcome.validity));
    outcome.days = line.days;
    line.remark = settings.remark;
    line.project = settings.project;
    line.address = ip + "/" + port;
    line.pickupMode = pickup;
    line.pickupCode = pickup ? settings.pickupCode : std::string();
    line.applyLimits = settings.applyLimits;
    line.upLimit = settings.upLimit;
    line.downLimit = settings.downLimit;
    line.connectionLimit = settings.connectionLimit;

    const auto settled = commands::SettleAddLine(link, line, readBacks);
    outcome.answered = settled.last.Answered();
    outcome.reason = settled.reason;
    switch (settled.kind) {
        case commands::Settled::Done:
            outcome.kind = RowOutcome::Kind::Created;
            break;
        case commands::Settled::Unknown:
            outcome.kind = RowOutcome::Kind::Unknown;
            break;
        case commands::Settled::Refused:
            outcome.kind = RowOutcome::Kind::Failed;
            if (const std::string_view text = AddLineRefusalText(settled.last.code); !text.empty())
                outcome.refusal = text;
            break;
        case commands::Settled::NotDone:
            outcome.kind = RowOutcome::Kind::Failed;
            // Overrides the answer state of the last attempt, so that SubmitRows shows the
            // connection text and logs the reason.
            outcome.answered = false;
            break;
    }
    return outcome;
}

}  // namespace

SubmitReport SubmitRows(link::RequestSender& link, const std::vector<PreviewRow>& rows,
                        const std::vector<formats::ServerRecord>& servers, double clock, const SubmitSettings& settings,
                        const SubmitEvents& events) {
    SubmitReport report;
    report.fileText = ResultFileHeader(settings);
    report.results.resize(rows.size());
    report.verifyTexts.resize(rows.size());
    const bool pickup = settings.mode == SubmitMode::PickupCode;
    auto setResult = [&](size_t row, std::string_view text) {
        report.results[row] = text;
        if (events.result) events.result(row, report.results[row]);
    };
    auto setVerify = [&](size_t row, std::string_view text) {
        report.verifyTexts[row] = text;
        if (events.verify) events.verify(row, report.verifyTexts[row]);
    };
    auto log = [&](const std::string& text) {
        if (events.log) events.log(text);
    };
    std::string expiry;  // fixed at the first created line
    auto rowDone = [&](size_t row) { report.submitted = row + 1; };

    // Each row's request (with its retries and read-back) runs on its own; what it came to is applied below in
    // row order, so texts, file and counts read as a one-at-a-time run whatever the requests in flight.
    // Lost answers are read back from the listing of the row's server, shared by the rows that need it; a line
    // created before the run (by the server clock at its start) is never taken for a row's.
    commands::LineReadBacks readBacks(link, clock);
    const auto submitOne = [&](size_t i) { return SubmitOneRow(link, rows[i], servers, settings, readBacks); };
    // Rows of one line (the same server and user name) go one after the other, the first one first.
    const auto lineKey = [&](size_t i) {
        // The line break in the key keeps server and user apart: without it server a1 with user 2
        // and server a with user 12 would share a key. A malformed row with fewer than three parts
        // is keyed by its server alone.
        const auto parts = support::SplitTextCopy(rows[i].lineText, "/");
        return rows[i].nodeName + "\n" + (parts.size() > 2 ? parts[2] : std::string());
    };
    const auto apply = [&](size_t i, RowOutcome& outcome) {
        if (!outcome.refusal.empty()) setResult(i, outcome.refusal);
        switch (outcome.kind) {
            case RowOutcome::Kind::NotSent:
                break;
            case RowOutcome::Kind::Unknown:
                // The line may exist on the server, so the row is marked as unknown and kept in
                // the file instead of being counted as failed.
                setResult(i, kUnknownOutcomeText);
                report.fileText += std::string(kUnknownPrefix) + outcome.fileFields + expiry + "\r\n";
                log(link::WithReason(
                    "生成用户结果未知：服务器（" + rows[i].nodeName + "）线路信息（" + outcome.user + "）",
                    outcome.reason));
                ++report.unknown;
                break;
            case RowOutcome::Kind::Created:
                log("生成用户成功：服务器（" + rows[i].nodeName +
                    "|线路类型:" + (settings.lineType == protocol::LineType::Socks5 ? "sock5" : "http") +
                    "）线路信息（" + outcome.user + "|" + outcome.validity + "）");
                // The first created row settles the file's last field: in pickup mode its validity
                // text, such as 30天, else the server clock plus its days as a date. Later rows,
                // failed and unknown ones too, repeat it.
                if (expiry.empty()) {
                    expiry = pickup ? outcome.validity
                                    : support::FormatDashDate(support::OleDateAddDays(clock, outcome.days));
                }
                ++report.created;
                report.fileText += std::string(pickup ? kPickupCreatedPrefix : std::string_view()) +
                                   outcome.fileFields + expiry + "\r\n";
                setResult(i, kCreatedText);
                if (pickup) {
                    setVerify(i, kNotPickedUpText);
                } else if (settings.verify) {
                    setVerify(i, kAwaitingVerifyText);
                    // Comes after the waiting text is set, or that text could overwrite the result
                    // of a quick check.
                    if (events.verifyRow) events.verifyRow(i);
                }
                break;
            case RowOutcome::Kind::Failed:
                if (!outcome.answered) setResult(i, "连接服务器失败");
                report.fileText += std::string(kFailedPrefix) + outcome.fileFields + expiry + "\r\n";
                log(link::WithReason("生成用户失败：服务器（" + rows[i].nodeName + "）线路信息（" + outcome.user + "）",
                                     outcome.answered ? std::string() : outcome.reason));
                ++report.failed;
                break;
        }
        // A row that got as far as a request is listed whatever came of it, and in row order.
        if (outcome.kind != RowOutcome::Kind::NotSent) report.pickupContent += outcome.pickupLine;
        rowDone(i);
    };
    const auto progress = [&](size_t, size_t inFlight) {
        if (events.progress) events.progress(report.submitted, report.created, inFlight);
    };
    // The rows compete for the operator's balance: in flight only when it covers them all.
    double cost = 0.0;
    for (const PreviewRow& row : rows) {
        const formats::ServerRecord* server = FindServer(servers, row.nodeName);
        const auto parts = support::SplitTextCopy(row.lineText, "/");
        // Counts the rows SubmitOneRow would send, with the same day count: 30天 at a price of 2
        // per day adds 60. Rows it would turn away add nothing.
        if (server && parts.size() == 5) cost += server->pricePerDay * LeadingInteger(WithoutDayMarks(parts[4]));
    }
    std::optional<double> balance = settings.balance;
    // The balance is asked for when it can matter: the lines are charged, and there is more than
    // one row and room for more than one request at a time. If the query fails, the balance stays
    // empty and InFlightForBalance decides without it.
    if (!balance && settings.charged && link.MaxInFlight() > 1 && rows.size() > 1) {
        const auto asked = commands::GetBalance(link);
        if (asked.Ok()) balance = asked.value;
    }
    const int inFlight = support::InFlightForBalance(link.MaxInFlight(), settings.charged, balance, cost);
    const size_t handled = support::RunInFlight<RowOutcome>(
        rows.size(), inFlight, submitOne, apply, {.stop = events.stopRequested, .key = lineKey, .progress = progress});
    // Compares the rows handled with the rows given, so a stop asked for after the last row does
    // not count as stopped.
    report.stopped = handled < rows.size();
    return report;
}

SubmissionOutcome RunSubmission(link::RequestSender& link, const SubmissionRequest& request,
                                const commands::ServerArray& servers, const SubmitEvents& events) {
    SubmissionOutcome outcome;
    outcome.report = SubmitRows(link, request.rows, servers.records, servers.clock, request.settings, events);
    const SubmitReport& report = outcome.report;
    // The file is written before the code is registered, so the created lines are on record
    // whatever happens there. A failed save does not hold up the registration: the lines exist on
    // the server and still need their code.
    if (!request.resultFile.empty() && !WriteResultFile(request.resultFile, report.fileText, &outcome.fileError)) {
        if (outcome.fileError.empty()) outcome.fileError = "unknown";
        if (events.log) events.log("结果文件保存失败：" + request.resultFile.string());
    }
    if (request.settings.mode == SubmitMode::PickupCode) {
        const PickupRegistration registration{request.settings.pickupCode, request.codeDays,         request.lineDays,
                                              report.pickupContent,        request.settings.project, report.created,
                                              request.settings.lineType};
        outcome.registration = RegisterPickupCode(link, registration, events.log);
    }
    return outcome;
}

std::string StoppedNote(size_t submitted, size_t rows) {
    return "\r\n已停止：共 " + std::to_string(rows) + " 条，已提交 " + std::to_string(submitted) + " 条，其余未提交";
}

// Rebuilds the typed name part by part, with a forward slash between the parts. For ..\a//./b the
// result is _/a/b: the parent step turns into an underscore, while the empty part and the single
// dot are dropped. A leading slash vanishes the same way, and an empty name or a lone slash gives
// an empty result.
std::string SafeResultName(std::string_view typed) {
    std::string name;
    std::string part;
    auto flush = [&] {
        if (part.empty() || part == ".") {
        } else {
            if (part == "..") part = "_";
            if (!name.empty()) name += '/';
            name += part;
        }
        part.clear();
    };
    for (char c : typed) {
        if (c == '/' || c == '\\') {
            flush();
        } else {
            part += c == '\0' ? '_' : c;
        }
    }
    flush();
    return name;
}

std::string RandomFileName(RandomSource& random) { return random.Text(3, kLower); }

bool WriteResultFile(const std::filesystem::path& path, std::string_view utf8Text, std::string* error) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    // The error is ignored here: a missing file is the normal case, and opening with trunc empties
    // one that could not be removed.
    std::filesystem::remove(path, ec);  // a file of that name is replaced
    const std::string bytes = support::Utf8ToGbk(utf8Text);
    // Binary mode keeps the \r\n of the text; in text mode Windows would write \r\r\n.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error such as a full disk may not appear until now; the
    // stream is checked after it for that reason.
    out.close();
    if (!out) {
        if (error) *error = "write failed";
        return false;
    }
    return true;
}

std::string LineModeClosingMessage(std::string_view name, int created, int failed, int unknown) {
    return "提交完毕，结果请在左边查看，成功的线路已保存至桌面-" + std::string(name) + ".txt\r\n\r\n成功：" +
           std::to_string(created) + "  失败:" + std::to_string(failed) +
           (unknown > 0 ? "  结果未知:" + std::to_string(unknown) : std::string());
}

std::string PickupClosingMessage(std::string_view name, int created, int failed, int unknown) {
    return LineModeClosingMessage(name, created, failed, unknown) + "\r\n注意如果有失败的提示，请删除提货码重新生成！";
}

std::string PickupUnknownMessage(std::string_view code, std::string_view name) {
    return "提货码：" + std::string(code) + " " + std::string(kUnknownOutcomeText) + "，详细生成已保存至桌面-" +
           std::string(name) + ".txt";
}

// The lines were already submitted when the registration failed, which is why the text asks for
// them to be deleted before another try.
std::string PickupFailedMessage(std::string_view name) {
    return "提货码生成失败！！！请通过搜索线路功能将相关绑定的线路删除后尝试重新生成，详细生成已保存至桌面-" +
           std::string(name) + ".txt";
}

std::string FileFailedMessage(const std::string& path, const std::string& reason) {
    return "结果文件保存失败：" + path + "（" + reason + "）\r\n线路已经生成，结果请在左边查看";
}

CodeCheck CheckPickupCodeFree(link::RequestSender& link, const std::string& code) {
    const auto exists = commands::PickupCodeExists(link, code);
    // Free needs two answers, the direct query and the full list, and a request without an answer
    // gets its own result instead of passing for Free.
    if (!exists.Answered()) return CodeCheck::ExistsQueryFailed;
    if (exists.code == protocol::PickupCodeExistsCode::Exists) return CodeCheck::Exists;
    const auto list = commands::ListPickupCodes(link);
    if (!list.Ok()) return CodeCheck::ListFailed;
    for (const auto& listed : list.value.codes)
        if (listed == code) return CodeCheck::Exists;
    // This does not reserve the code: it can be taken before the registration, and
    // RegisterPickupCode then gets CodeExists.
    return CodeCheck::Free;
}

std::string CodeExistsMessage(std::string_view code) {
    return "提货码：" + std::string(code) + " 已存在，请点击随机生成不同的提货码";
}

CodeRegistration RegisterPickupCode(link::RequestSender& link, const PickupRegistration& registration,
                                    const std::function<void(const std::string&)>& log) {
    const auto settled = commands::SettleAddPickupCode(link, registration);
    // Unknown is kept apart from Refused because the code may have been registered although that
    // could not be confirmed.
    switch (settled.kind) {
        case commands::Settled::Done:
            return CodeRegistration::Registered;
        case commands::Settled::Unknown:
            if (log) log(link::WithReason("提货码" + std::string(kUnknownOutcomeText), settled.reason));
            return CodeRegistration::Unknown;
        case commands::Settled::Refused:
            if (settled.last.Is(protocol::AddPickupCodeCode::CodeExists) && log) log("提货码已存在！！");
            return CodeRegistration::Refused;
        case commands::Settled::NotDone:
            // A request that was not carried out counts as refused for the caller, without a log
            // line.
            break;
    }
    return CodeRegistration::Refused;
}

}  // namespace qmesh::generation
