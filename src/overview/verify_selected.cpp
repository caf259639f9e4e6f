/*
 * Turns overview rows into verification targets, reads each outcome as a state, and keeps the
 * results by line beside the table. A row's cells become a target, the target's verification gives
 * a text with a state, and the caller stores that result and tallies the state. Collecting the
 * dead lines later joins the stored results back to the table through the server and user cells.
 * Nothing here locks, so callers that share a result store or a tally across threads must
 * serialise their calls.
 */
#include "overview/verify_selected.h"

namespace qmesh::overview {

VerifyTarget VerifyTargetOf(const std::array<std::string, kOverviewColumnCount>& cells) {
    VerifyTarget target;
    target.server = cells[kColumnServer];
    target.user = cells[kColumnUser];
    const std::string& address = cells[kColumnAddress];
    const size_t slash = address.find('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < address.size() &&
        address.find('/', slash + 1) == std::string::npos) {
        target.fields = verify::LineFields{address.substr(0, slash), address.substr(slash + 1), cells[kColumnUser],
                                           cells[kColumnPassword]};
    }
    const std::string& type = cells[kColumnLineType];
    // Exact, case-sensitive matches; any other text leaves the type empty.
    if (type == "Sock5") target.lineType = protocol::LineType::Socks5;
    if (type == "http") target.lineType = protocol::LineType::Http;
    return target;
}

VerifyResult ResultOf(const verify::VerifyOutcome& outcome) {
    if (outcome.answered) return {outcome.text, VerifyState::Alive};
    // Dead is recognised by the text alone, so an outcome with any other wording counts as
    // unverifiable.
    if (outcome.text == verify::kFailed) return {outcome.text, VerifyState::Dead};
    return {outcome.text, VerifyState::Unverifiable};
}

VerifyResult VerifyTargetLine(const VerifyTarget& target, const verify::VerifySettings& settings) {
    if (!target.fields) return {std::string(verify::kBadLineText), VerifyState::Unverifiable};
    return ResultOf(verify::VerifyFields(*target.fields, target.lineType, settings));
}

std::string VerifyResults::Key(std::string_view server, std::string_view user) {
    // The length first: no server text can make two lines share a key.
    std::string key = std::to_string(server.size());
    // Server "ab" with user "c" gives "2:abc", server "a" with user "bc" gives "1:abc".
    key += ':';
    key += server;
    key += user;
    return key;
}

void VerifyResults::Set(std::string_view server, std::string_view user, VerifyResult result) {
    // Replaces an earlier result, so a final one overwrites the line's Running entry.
    m_results[Key(server, user)] = std::move(result);
}

const VerifyResult* VerifyResults::Find(std::string_view server, std::string_view user) const {
    if (m_results.empty()) return nullptr;
    const auto it = m_results.find(Key(server, user));
    // Points into the map: later insertions leave it valid, Clear() does not.
    return it == m_results.end() ? nullptr : &it->second;
}

std::vector<CopiedLine> DeadLines(const OverviewTable& table, const VerifyResults& results) {
    std::vector<CopiedLine> lines;
    if (results.Empty()) return lines;
    const size_t rows = table.RowCount();
    for (size_t row = 0; row < rows; ++row) {
        const std::array<std::string, kOverviewColumnCount> cells = table.RowTexts(row);
        // Rows with the same server and user share one result, so each of them is listed.
        const VerifyResult* result = results.Find(cells[kColumnServer], cells[kColumnUser]);
        if (result && result->state == VerifyState::Dead) lines.push_back(CopiedLineOf(cells));
    }
    return lines;
}

void VerifyCounts::Add(VerifyState state) {
    switch (state) {
        case VerifyState::Alive:
            ++alive;
            break;
        case VerifyState::Dead:
            ++dead;
            break;
        case VerifyState::Unverifiable:
            ++unverifiable;
            break;
        // Not an outcome yet, so it is counted nowhere.
        case VerifyState::Running:
            break;
    }
}

std::string VerifyProgressText(size_t done, size_t total) {
    return "验证中 " + std::to_string(done) + "/" + std::to_string(total);
}

std::string VerifyFinalStatus(const VerifyCounts& counts) {
    std::string text = "验证线路 可用：" + std::to_string(counts.alive) + "  失效：" + std::to_string(counts.dead);
    if (counts.unverifiable > 0) text += "  无法验证：" + std::to_string(counts.unverifiable);
    if (counts.notStarted > 0) text += "  已停止，未验证：" + std::to_string(counts.notStarted);
    return text;
}

}  // namespace qmesh::overview
