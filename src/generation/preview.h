#pragma once
// The line preview: the checks of the preview settings, the selling rules that choose entry IPs for new lines
// (one sale per IP and project, address segments, hand-picked IPs, the range), the outcome messages, and the
// cost of the proposed rows. Shared by the 线路添加 page and qmeshctl lines-generate.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/server_listing.h"
#include "link/server_link.h"
#include "overview/pooled_parse.h"
#include "generation/random_text.h"
#include "protocol/line_type.h"

namespace qmesh::generation {

/// The line type 线路生成_线路类型 lists at `index` (socks5, then http); nullopt for no selection.
constexpr std::optional<protocol::LineType> LineTypeAtBoxIndex(int index) {
    if (index == 0) return protocol::LineType::Socks5;
    if (index == 1) return protocol::LineType::Http;
    return std::nullopt;
}

/// The integer value of a text as the form fields read: blanks, an optional sign and the leading decimal digits
/// (0 when there are none), held to the 32-bit range.
int32_t LeadingInteger(std::string_view text);

/// What StartPreview checks before a preview runs.
struct PreviewInputs {
    std::string password;
    std::string userBase;
    int projectCount = 0;     // items of 项目选择_选择框
    int serverItemCount = 0;  // items of 线路添加_服务器列表, "所有服务器" included
    std::string countText;    // 线路添加_数量
};
/// The first failing check's message (shown with the title " "), nullopt when the preview may run.
std::optional<std::string> CheckPreviewInputs(const PreviewInputs& inputs);

struct PreviewSettings {
    int count = 0;  // N, the rows wanted
    std::string userBase;
    std::string password;
    std::string validityText;  // days as typed
    bool randomSuffix = false;
    std::string project;
    bool segmentA = false, segmentB = false, segmentC = false;
    protocol::LineType lineType = protocol::LineType::Socks5;
    std::string rangeNode;   // node name of the range; empty for all servers
    bool handPicked = false;  // CheckedCandidateIps: any node checked
    std::unordered_set<std::string> handPickedIps;
};

/// The segment key of an IP: octet 1 + "." when A, octet 2 + "." when B, octet 3 + "." when C; empty when the
/// IP is not four parts at ".".
std::string SegmentKey(std::string_view ip, bool a, bool b, bool c);

/// One proposed line: column 0 (IP/port/user/password/validity天) and column 3 (node name).
struct PreviewRow {
    std::string lineText;
    std::string nodeName;

    friend bool operator==(const PreviewRow&, const PreviewRow&) = default;
};

/// The selection: servers and their IPs in random order under the rules; adds the key of every proposed IP and
/// the project to `soldKeys`. Stops at settings.count rows.
std::vector<PreviewRow> SelectPreviewRows(const PreviewSettings& settings,
                                          const std::vector<formats::ServerRecord>& servers,
                                          overview::IpProjectSet& soldKeys, RandomSource& random);

/// The message of an outcome of `rows` out of `wanted` (title "提示"); empty when every wanted row was found.
std::string PreviewOutcomeMessage(int wanted, int rows);
inline constexpr std::string_view kOutcomeTitle = "提示";
inline constexpr std::string_view kConnectionFailed = "连接服务器失败！";

/// RunPreview without the controls: fetches the line listing of the range and the servers, parses the listing
/// on the worker pool and selects the rows.
struct PreviewRun {
    enum class Status { Done, ConnectionFailed, PoolFailed };
    Status status = Status::ConnectionFailed;
    std::vector<PreviewRow> rows;
    std::vector<formats::ServerRecord> servers;  // as fetched
    std::string message;                         // PreviewOutcomeMessage (Done)
};
PreviewRun RunPreview(link::RequestSender& link, const PreviewSettings& settings, RandomSource& random,
                      support::IdleWaiter* waiter = nullptr);

/// What the proposed rows will cost: per row its server's price per day × days.
struct PreviewCost {
    double total = 0.0;
    int rows = 0;
    int unpriced = 0;  // rows whose server is not in the list
};
PreviewCost CostOfRows(const std::vector<PreviewRow>& rows, const std::vector<formats::ServerRecord>& servers,
                       int days);

/// The line under the preview list: the charge against the balance (`balance` < 0: unknown). `exceeds` is set
/// when the charge is above the balance. Once the rows were submitted (`charged`) the balance is what is left
/// after the charge, and no longer compared with it.
std::string CostLineText(const PreviewCost& cost, double balance, bool* exceeds = nullptr, bool charged = false);

/// Amounts with two decimals.
std::string MoneyText(double amount);

}  // namespace qmesh::generation
