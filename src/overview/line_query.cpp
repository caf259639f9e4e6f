/*
 * Decides which line records a query lists. A LineFilter comes from one of four factories, which
 * store the kind with the data that kind needs and prepare the reusable parts once: the threshold
 * in seconds, the lowered user name and password. Passes then switches on the kind for a single
 * line, and FilterLines runs it over the records. HasSearchCondition and ExpiryThreshold work on
 * the raw inputs, before a filter is built.
 */
#include "overview/line_query.h"

#include "overview/cell_values.h"
#include "support/date_time.h"

namespace qmesh::overview {
namespace {

// Compared as a whole text: any other value, an empty one included, counts as enabled.
constexpr std::string_view kDisabled = "假";

// Bytes outside A to Z stay as they are, so multi-byte UTF-8 characters come through intact.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool EitherContains(std::string_view a, std::string_view b) {
    return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

// Project and remark: equal, or with the fuzzy flag one contains the other; case matters.
bool TextMatches(std::string_view field, std::string_view wanted, bool fuzzy) {
    return field == wanted || (fuzzy && EitherContains(field, wanted));
}

// User name and password: equal, or with the fuzzy flag one contains the other in lower case.
bool FoldedMatches(std::string_view field, std::string_view wanted, std::string_view wantedLower, bool fuzzy) {
    if (field == wanted) return true;
    // Without the flag a difference in case alone is a mismatch: "Bob" does not match "bob".
    if (!fuzzy) return false;
    std::string fieldLower;
    fieldLower.reserve(field.size());
    for (char c : field) fieldLower += LowerAscii(c);
    return EitherContains(fieldLower, wantedLower);
}

}  // namespace

// The fuzzy flag alone is no condition. For the project the index decides here, while Passes goes
// by the project text.
bool HasSearchCondition(const SearchConditions& c, int serverIndex, int projectIndex) {
    return !c.user.empty() || !c.password.empty() || serverIndex != 0 || !c.remark.empty() || projectIndex != 0 ||
           !c.pickupCode.empty() || !c.creator.empty() || c.lineType != 0;
}

double ExpiryThreshold(double serverNow, std::string_view daysText) {
    return support::OleDateAddDays(serverNow, -IntegerValue(daysText));
}

LineFilter LineFilter::AllLines() { return {}; }

LineFilter LineFilter::ExpiredLines(double threshold) {
    LineFilter f;
    f.m_kind = LineQueryKind::ExpiredLines;
    // Converted once, so that Passes compares integers for each line.
    f.m_thresholdSeconds = support::OleDateToSeconds(threshold);
    return f;
}

LineFilter LineFilter::Search(const SearchConditions& conditions) {
    LineFilter f;
    f.m_kind = LineQueryKind::Search;
    f.m_search = conditions;
    f.m_userLower = LowerAscii(conditions.user);
    f.m_passwordLower = LowerAscii(conditions.password);
    return f;
}

LineFilter LineFilter::ExpiringLines(const ExpiryWindow& window) {
    LineFilter f;
    f.m_kind = LineQueryKind::ExpiringLines;
    // Passes dereferences the window without a check, so this kind must not be set without it.
    f.m_window = window;
    return f;
}

bool LineFilter::Passes(const LineView& line) const {
    switch (m_kind) {
        case LineQueryKind::AllLines:
            return true;
        case LineQueryKind::ExpiredLines:
            return line.enabled != kDisabled && LineDateTimeSeconds(line.expiresAt) <= m_thresholdSeconds;
        case LineQueryKind::ExpiringLines:
            return m_window->Contains(line);
        case LineQueryKind::Search:
            break;
    }
    const SearchConditions& c = m_search;
    if (c.lineType != 0 && IntegerValue(line.protocol) != c.lineType) return false;
    if (!c.creator.empty() && line.creator != c.creator) return false;
    if (!c.project.empty() && !TextMatches(line.project, c.project, c.fuzzy)) return false;
    if (!c.pickupCode.empty() && line.pickupCode != c.pickupCode) return false;
    if (!c.user.empty() && !FoldedMatches(line.user, c.user, m_userLower, c.fuzzy)) return false;
    if (!c.password.empty() && !FoldedMatches(line.password, c.password, m_passwordLower, c.fuzzy)) return false;
    if (!c.remark.empty() && !TextMatches(line.remark, c.remark, c.fuzzy)) return false;
    // A search with no condition set lets every line through. The server choice is not among the
    // conditions, so it does not narrow the result here.
    return true;
}

// The results are positions in `records`, so they hold only while that vector keeps its order.
std::vector<size_t> FilterLines(const std::vector<LineRecord>& records, const LineFilter& filter) {
    std::vector<size_t> rows;
    for (size_t i = 0; i < records.size(); ++i)
        if (filter.Passes(records[i])) rows.push_back(i);
    return rows;
}

}  // namespace qmesh::overview
