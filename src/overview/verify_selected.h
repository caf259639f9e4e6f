#pragma once
// Verifying sold lines from the overview with the verification of new lines (src/verify): what a row gives it,
// what each outcome means, where the results are kept beside the table (by line, so that a sort keeps them with
// their rows), and the texts of a run. The page runs the verifications.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "overview/bulk_operations.h"
#include "overview/overview_table.h"
#include "protocol/line_type.h"
#include "verify/verify_line.h"

namespace qmesh::overview {

/// The list's column after the 16 of the table: the last verification of the row's line.
inline constexpr int kColumnVerifyResult = kOverviewColumnCount;
inline constexpr int kOverviewListColumnCount = kOverviewColumnCount + 1;
inline constexpr std::string_view kVerifyResultTitle = "验证结果";
inline constexpr int kVerifyResultWidth = 220;

/// The line of a row as its verification reads it, copied from the row's cells.
struct VerifyTarget {
    std::string server;  // 所属服务器 and 用户名 name the line the result belongs to
    std::string user;
    std::optional<verify::LineFields> fields;    // nullopt: 对应线路 is not "ip/port"
    std::optional<protocol::LineType> lineType;  // by 线路类型; nullopt for "错误"
};
VerifyTarget VerifyTargetOf(const std::array<std::string, kOverviewColumnCount>& cells);

enum class VerifyState { Running, Alive, Dead, Unverifiable };

struct VerifyResult {
    std::string text;  // what the column shows
    VerifyState state = VerifyState::Running;

    friend bool operator==(const VerifyResult&, const VerifyResult&) = default;
};

/// What a verification's outcome means: an answered line is alive, "线路验证未通过！" is dead, anything else (no
/// protocol, no lookup service for it) could not be verified.
VerifyResult ResultOf(const verify::VerifyOutcome& outcome);

/// The verification of one line through its own proxy with its user name and password (verify::VerifyFields);
/// a row whose 对应线路 is not "ip/port" gives "线路信息错误". Blocks for up to a few network waits.
VerifyResult VerifyTargetLine(const VerifyTarget& target, const verify::VerifySettings& settings);

/// The results by line (server cell and user name).
class VerifyResults {
public:
    void Set(std::string_view server, std::string_view user, VerifyResult result);
    /// Null when the line has no result.
    const VerifyResult* Find(std::string_view server, std::string_view user) const;
    void Clear() { m_results.clear(); }
    bool Empty() const { return m_results.empty(); }

private:
    static std::string Key(std::string_view server, std::string_view user);
    std::unordered_map<std::string, VerifyResult> m_results;
};

/// The copy cells of the shown rows whose line was found dead, in row order.
std::vector<CopiedLine> DeadLines(const OverviewTable& table, const VerifyResults& results);

/// Counts of one run.
struct VerifyCounts {
    int alive = 0;
    int dead = 0;
    int unverifiable = 0;
    int notStarted = 0;  // the operator stopped the run before them
    void Add(VerifyState state);
};

/// The status line while a run goes on ("验证中 3/10") and after it.
std::string VerifyProgressText(size_t done, size_t total);
std::string VerifyFinalStatus(const VerifyCounts& counts);

inline constexpr std::string_view kNoDeadLinesMessage = "没有失效线路：先用“验证选中线路”验证，再复制失效线路";
inline constexpr std::string_view kDeadLinesCopiedMessage = "已将失效线路文本复制至剪辑版，直接粘贴即可";

}  // namespace qmesh::overview
