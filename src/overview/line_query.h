#pragma once
// The three line queries of the overview as pure filters: all lines, expired lines, and the search. The
// requests, the controls and the table are elsewhere; a filter only says which lines a query lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/line_listing.h"
#include "overview/expiring_lines.h"

namespace qmesh::overview {

// The overview works on the records of the line listing format.
using namespace formats;

/// The query kinds, numbered as the system numbers them; 3 is this console's own.
enum class LineQueryKind : int { AllLines = 0, ExpiredLines = 1, Search = 2, ExpiringLines = 3 };

/// The search conditions of group box 分组框11. An empty text, or line type 0, sets no condition.
struct SearchConditions {
    std::string user;        // 搜索_用户名
    std::string password;    // 搜索_密码
    std::string remark;      // 搜索_备注
    bool fuzzy = false;      // 搜索_模糊
    std::string project;     // text of the selected item of 搜索_项目 (its first item is empty)
    std::string pickupCode;  // 搜索_提货码
    std::string creator;     // 搜索_生成用户
    int lineType = 0;        // selected index of 搜索_线路类型: 0 all, 1 socks5, 2 http
};

/// The check before a search: true when at least one condition is set. The server and project conditions count
/// by the selected index of their combos (搜索_服务器, 搜索_项目), not zero when something is chosen.
bool HasSearchCondition(const SearchConditions& conditions, int serverIndex, int projectIndex);

/// The message (and its title) when no condition is set.
inline constexpr std::string_view kNoConditionMessage = "好歹设置一个条件吧...";
inline constexpr std::string_view kNoConditionTitle = "参数不足";

/// The threshold of the expired-lines query: the central server's present date-time minus N days, N being
/// the integer value of the days text (查询过期用户_天; a text without a number counts as 0). OLE dates.
double ExpiryThreshold(double serverNow, std::string_view daysText);

/// Which lines a query lists.
class LineFilter {
public:
    /// Kind 0: every line.
    static LineFilter AllLines();
    /// Kind 1: the lines whose expiry is at or before `threshold` (see ExpiryThreshold), except those whose
    /// enabled flag is "假".
    static LineFilter ExpiredLines(double threshold);
    /// Kind 2: the lines that meet every set condition. Tested in this order, dropping a line at the first that
    /// fails: line type (the integer value of `protocol`), creator (exact), project, pickup code (exact), user
    /// name, password, remark. Without the fuzzy flag every text condition is an exact, case-sensitive
    /// equality. With it, a project or remark also holds when one of the two texts contains the other, and a
    /// user name or password when one contains the other after ASCII letters are lowered. An empty text is
    /// contained in every text, so a fuzzy condition also holds for a line whose field is empty.
    static LineFilter Search(const SearchConditions& conditions);
    /// Kind 3: the lines inside the window (see ExpiryWindow), enabled or not.
    static LineFilter ExpiringLines(const ExpiryWindow& window);

    LineQueryKind Kind() const { return m_kind; }
    bool Passes(const LineView& line) const;
    bool Passes(const LineRecord& record) const { return Passes(ViewOf(record)); }

private:
    LineQueryKind m_kind = LineQueryKind::AllLines;
    int64_t m_thresholdSeconds = 0;
    SearchConditions m_search;
    std::optional<ExpiryWindow> m_window;
    std::string m_userLower;
    std::string m_passwordLower;
};

/// The rows of a query: the indexes of the records that pass the filter, in record order.
std::vector<size_t> FilterLines(const std::vector<LineRecord>& records, const LineFilter& filter);

}  // namespace qmesh::overview
