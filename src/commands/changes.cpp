/*
 * Describes each data-changing command as a SettleSteps: how to send it and, where the change can
 * be seen afterwards, how to look for it; Settle then runs those steps. A read-back yields
 * Seen::Made, Seen::NotMade or, when its query had no usable answer, Seen::CannotTell. Line
 * commands that read back do so through a LineReadBacks passed in by the caller, so what one call
 * claims is there for the next. The step lambdas capture the arguments by reference, so the steps
 * must not outlive the function that fills them.
 */
#include "commands/changes.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/projects.h"
#include "formats/project_list.h"
#include "support/text.h"

namespace qmesh::commands {
namespace {

using protocol::AddLineCode;

// A refusal predicate: the result was answered with one of `codes`.
template <class Code>
auto AnsweredWith(std::initializer_list<Code> codes) {
    std::vector<Code> list(codes);
    return [list](const Result<Code>& r) {
        for (Code code : list)
            if (r.Is(code)) return true;
        return false;
    };
}

// The domain filter a node has now, as its entries.
std::optional<std::vector<std::string>> ListedFilter(link::RequestSender& link, const std::string& node) {
    const auto filter = GetDomainFilter(link, node);
    if (!filter.Answered() || filter.code != protocol::DomainFilterCode::Returned) return std::nullopt;
    // With exceptions off, malformed JSON becomes a discarded value, which is not an object, so
    // the next test turns it into nullopt.
    const nlohmann::json document = nlohmann::json::parse(filter.value, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object() || !document.contains("data") || !document["data"].is_object()) return std::nullopt;
    const nlohmann::json& list = document["data"]["list"];
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> entries;
    for (const nlohmann::json& entry : list)
        if (entry.is_string()) entries.push_back(entry.get<std::string>());
    return entries;
}

// For " 1080\r\n" the first kept character is at 1 and the last at 4, so 4 - 1 + 1 = 4 characters
// remain: "1080". Text of blanks alone gives an empty string, and the early return keeps npos out
// of substr.
std::string Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1));
}

// Whether a listed server carries what a save sent.
bool ServerMatches(const formats::ServerRecord& listed, const ServerConfig& config) {
    std::vector<std::string> ips;
    for (const std::string_view ip : support::SplitText(config.entryIps, "|"))
        if (!ip.empty()) ips.emplace_back(ip);
    std::vector<std::string> listedIps;
    for (const std::string& ip : listed.entryIps)
        if (!ip.empty()) listedIps.push_back(ip);
    // The IPs must agree in order as well as in content. The config holds its ports as text, so
    // the listed numbers are turned into text to compare. Prices may differ by less than 0.005:
    // 1.204 matches 1.20, but 1.21 is 0.01 away and does not.
    return listed.manageAddress == config.manageAddress && listedIps == ips &&
           std::to_string(listed.socks5Port) == Trimmed(config.socks5Port) &&
           std::to_string(listed.httpPort) == Trimmed(config.httpPort) &&
           std::fabs(listed.pricePerDay - config.pricePerDay) < 0.005;
}

// The node's record in the server listing now: no answer when it could not be read.
DataResult<std::optional<formats::ServerRecord>> ListedServer(link::RequestSender& link, const std::string& node) {
    const auto servers = FetchServerRecords(link, true);
    std::optional<formats::ServerRecord> found;
    // The loop runs to the end, so if a node name is listed twice the last record is the one
    // returned.
    for (const auto& record : servers.value.records)
        if (record.nodeName == node) found = record;
    // The listing's own outcome travels with the record, so that an empty optional from a failed
    // listing can be told from a node that is not there.
    return servers.With(servers.code, std::move(found));
}

}  // namespace

// Gives the form in which SettleSetDomainFilter expects to read its entries back. For "
// a.com\r\nb.com\n\na.com" the result is a.com, b.com: the blank line and the repeat are dropped,
// and the first appearance sets the order.
std::vector<std::string> DomainFilterEntries(std::string_view filterList) {
    std::vector<std::string> entries;
    std::set<std::string> seen;
    for (auto line : support::SplitText(filterList, "\n")) {
        std::string entry(line);
        // Splitting at "\n" leaves the "\r" of a Windows line ending on the entry, so it is
        // trimmed along with the blanks.
        const size_t begin = entry.find_first_not_of(" \t\r");
        const size_t end = entry.find_last_not_of(" \t\r");
        if (begin == std::string::npos) continue;
        entry = entry.substr(begin, end - begin + 1);
        // The set takes a copy, so the entry can still be moved into the result afterwards.
        if (seen.insert(entry).second) entries.push_back(std::move(entry));
    }
    return entries;
}

Settlement<Result<AddLineCode>> SettleAddLine(link::RequestSender& link, const NewLine& line,
                                              LineReadBacks& readBacks) {
    SettleSteps<Result<AddLineCode>> steps;
    steps.send = [&] { return AddLine(link, line); };
    steps.readBack = [&] { return readBacks.LineCreated(line.nodeName, line.user, line.password, line.address); };
    // An attempt whose answer was lost may have created the line, and the next attempt then meets
    // its own user name.
    steps.explainedByEarlierAttempt = AnsweredWith({AddLineCode::UserExists});
    // A same user name and a balance too low stay so: trying again cannot change them.
    steps.worthRetrying = [](const Result<AddLineCode>& r) {
        return !r.Is(AddLineCode::UserExists) && !r.Is(AddLineCode::BalanceTooLow);
    };
    steps.attempts = kAddLineAttempts;
    auto settled = Settle(steps);
    // Only a line confirmed by the answer itself is claimed here; one settled by reading back
    // skips this call.
    if (settled.IsDone() && !settled.readBack) readBacks.Claim(line.nodeName, line.user);
    return settled;
}

Settlement<Result<protocol::DeleteLineCode>> SettleDeleteLine(link::RequestSender& link, const std::string& node,
                                                              const std::string& user, LineReadBacks& readBacks,
                                                              int attempts) {
    SettleSteps<Result<protocol::DeleteLineCode>> steps;
    steps.send = [&] { return DeleteLine(link, node, user); };
    steps.readBack = [&] { return readBacks.LineGone(node, user); };
    steps.explainedByEarlierAttempt = AnsweredWith({protocol::DeleteLineCode::NoSuchLine});
    // No refusal is final for a deletion, so the caller's `attempts` sets the limit.
    steps.worthRetrying = [](const auto&) { return true; };
    steps.attempts = attempts;
    return Settle(steps);
}

// Only the values that were given are compared when reading back. With just a remark passed, a
// line whose type or project differs from before still counts as changed.
Settlement<Result<protocol::Acceptance>> SettleChangeLine(link::RequestSender& link, const std::string& node,
                                                          const std::string& user,
                                                          std::optional<protocol::LineType> lineType,
                                                          const std::optional<std::string>& remark,
                                                          const std::optional<std::string>& project,
                                                          LineReadBacks& readBacks) {
    SettleSteps<Result<protocol::Acceptance>> steps;
    steps.send = [&] { return ChangeLine(link, node, user, lineType, remark, project); };
    steps.readBack = [&] {
        return readBacks.LineIs(node, user, [&](const formats::LineRecord* line) {
            // The null test comes first because the predicate may be handed no line, which counts
            // as no match. The listing holds the type as text, hence the conversion of its wire
            // value.
            return line && (!lineType || line->protocol == std::to_string(protocol::WireValue(*lineType))) &&
                   (!remark || line->remark == *remark) && (!project || line->project == *project);
        });
    };
    return Settle(steps);
}

// The amount is relative, so a request carried out twice counts twice: 24 hours become 48. Keep
// that in mind before setting `attempts` or a retry rule here.
Settlement<Result<protocol::AddLineHoursCode>> SettleAddLineHours(link::RequestSender& link, const std::string& node,
                                                                  const std::string& user, int32_t hours) {
    SettleSteps<Result<protocol::AddLineHoursCode>> steps;
    steps.send = [&] { return AddLineHours(link, node, user, hours); };
    return Settle(steps);
}

Settlement<Result<protocol::AddPickupCodeCode>> SettleAddPickupCode(link::RequestSender& link,
                                                                    const NewPickupCode& code) {
    using protocol::AddPickupCodeCode;
    SettleSteps<Result<AddPickupCodeCode>> steps;
    steps.send = [&] { return AddPickupCode(link, code); };
    steps.readBack = [&] {
        const auto found = QueryPickupCode(link, code.code);
        // NotMade has to rest on an answer; a query that failed says nothing about whether the
        // code was added.
        if (!found.Answered()) return Seen::CannotTell;
        // A code of other lines (one there before) is not this request's.
        return found.code == protocol::QueryPickupCodeCode::Found && found.value.boundLines == code.boundLines &&
                       found.value.project == code.project
                   ? Seen::Made
                   : Seen::NotMade;
    };
    steps.explainedByEarlierAttempt = AnsweredWith({AddPickupCodeCode::CodeExists});
    // Other refusals may be tried again, up to kAddPickupCodeAttempts in all.
    steps.worthRetrying = [](const Result<AddPickupCodeCode>& r) { return !r.Is(AddPickupCodeCode::CodeExists); };
    steps.attempts = kAddPickupCodeAttempts;
    return Settle(steps);
}

Settlement<Result<protocol::DeletePickupCodeCode>> SettleDeletePickupCode(link::RequestSender& link,
                                                                          const std::string& code, int attempts) {
    using protocol::DeletePickupCodeCode;
    SettleSteps<Result<DeletePickupCodeCode>> steps;
    steps.send = [&] { return DeletePickupCode(link, code); };
    steps.readBack = [&] {
        const auto found = QueryPickupCode(link, code);
        if (!found.Answered()) return Seen::CannotTell;
        // The reverse of the test after adding: here NoSuchCode is the proof of success, and a
        // code still found means that the deletion did not happen.
        return found.code == protocol::QueryPickupCodeCode::NoSuchCode ? Seen::Made : Seen::NotMade;
    };
    steps.explainedByEarlierAttempt = AnsweredWith({DeletePickupCodeCode::NoSuchCode});
    steps.worthRetrying = [](const auto&) { return true; };
    steps.attempts = attempts;
    return Settle(steps);
}

Settlement<Result<protocol::SaveServerCode>> SettleSaveServer(link::RequestSender& link, const ServerConfig& config) {
    SettleSteps<Result<protocol::SaveServerCode>> steps;
    steps.send = [&] { return SaveServer(link, config); };
    steps.readBack = [&] {
        const auto listed = ListedServer(link, config.nodeName);
        // The record is tested before it is dereferenced, since a node that is not listed gives an
        // empty optional.
        return SeenIf(listed, listed.value && ServerMatches(*listed.value, config));
    };
    return Settle(steps);
}

Settlement<Result<protocol::DeleteServerCode>> SettleDeleteServer(link::RequestSender& link, const std::string& node) {
    SettleSteps<Result<protocol::DeleteServerCode>> steps;
    steps.send = [&] { return DeleteServer(link, node); };
    steps.readBack = [&] {
        const auto listed = ListedServer(link, node);
        // The record is also empty when the listing failed, so `listed` is passed along for SeenIf
        // to judge by, not just the test.
        return SeenIf(listed, !listed.value);
    };
    steps.explainedByEarlierAttempt = AnsweredWith({protocol::DeleteServerCode::NoSuchServer});
    return Settle(steps);
}

Settlement<Result<protocol::SetDomainFilterCode>> SettleSetDomainFilter(link::RequestSender& link,
                                                                        const std::string& node,
                                                                        const std::string& filterList) {
    SettleSteps<Result<protocol::SetDomainFilterCode>> steps;
    steps.send = [&] { return SetDomainFilter(link, node, filterList); };
    steps.readBack = [&] {
        const auto listed = ListedFilter(link, node);
        if (!listed) return Seen::CannotTell;
        // Only the sent side is normalized here. Order counts: "b.com\n a.com\nb.com" must be
        // listed as b.com, a.com.
        return *listed == DomainFilterEntries(filterList) ? Seen::Made : Seen::NotMade;
    };
    return Settle(steps);
}

Settlement<Result<protocol::Acceptance>> SettleUploadProjects(link::RequestSender& link,
                                                              const std::string& projectList) {
    SettleSteps<Result<protocol::Acceptance>> steps;
    steps.send = [&] { return UploadProjects(link, projectList); };
    steps.readBack = [&] {
        const auto listed = GetProjects(link);
        const auto sent = formats::CheckProjectListText(projectList);
        // The text is sent as given, but compared in its normalized form if it passes the check,
        // and otherwise as it is.
        const std::string& expected = sent.ok ? sent.normalized : projectList;
        // Comparing parsed lists instead of raw text lets differences that the parser ignores
        // pass.
        return SeenIf(listed, formats::ParseProjectList(listed.value) == formats::ParseProjectList(expected));
    };
    return Settle(steps);
}

// Has no read-back step, and a request carried out twice would make two vouchers, so `attempts` is
// not raised here.
Settlement<Result<protocol::CreateVoucherCode, std::string>> SettleCreateVoucher(link::RequestSender& link,
                                                                                 double amount,
                                                                                 const std::string& remark) {
    SettleSteps<Result<protocol::CreateVoucherCode, std::string>> steps;
    steps.send = [&] { return CreateVoucher(link, amount, remark); };
    return Settle(steps);
}

namespace {

// `ban` picks both the request to send and the state expected afterwards, which keeps the two in
// step. When unbanning, a Balance answer gives Made and a Banned answer gives NotMade.
Settlement<Result<protocol::VoucherBanCode>> SettleBan(link::RequestSender& link, const std::string& voucher,
                                                       bool ban) {
    SettleSteps<Result<protocol::VoucherBanCode>> steps;
    steps.send = [&] { return ban ? BanVoucher(link, voucher) : UnbanVoucher(link, voucher); };
    steps.readBack = [&] {
        const auto state = VoucherBalance(link, voucher);
        if (!state.Answered()) return Seen::CannotTell;
        const bool banned = state.code == protocol::VoucherBalanceCode::Banned;
        const bool known = banned || state.code == protocol::VoucherBalanceCode::Balance;
        // Any other code shows neither state, so it must not be taken as "not banned".
        if (!known) return Seen::CannotTell;
        return banned == ban ? Seen::Made : Seen::NotMade;
    };
    return Settle(steps);
}

}  // namespace

Settlement<Result<protocol::VoucherBanCode>> SettleBanVoucher(link::RequestSender& link, const std::string& voucher) {
    return SettleBan(link, voucher, true);
}

Settlement<Result<protocol::VoucherBanCode>> SettleUnbanVoucher(link::RequestSender& link, const std::string& voucher) {
    return SettleBan(link, voucher, false);
}

}  // namespace qmesh::commands
