/*
 * Builds a preview of new lines: which unsold entry IPs could be sold for a project, and what they
 * would cost. RunPreview fetches the line listing and the server records, parses the listing into
 * a set of sold keys, and hands both to SelectPreviewRows, which adds each proposal to that same
 * set. The rows and records it returns are what CostOfRows and CostLineText need later.
 * CheckPreviewInputs is not called by RunPreview, so a caller has to run it beforehand.
 */
#include "generation/preview.h"

#include <cmath>
#include <cstdio>

#include "commands/lines.h"
#include "commands/servers.h"
#include "support/leading_number.h"
#include "support/real_tolerance.h"
#include "support/text.h"

namespace qmesh::generation {
namespace {

constexpr std::string_view kReasons =
    "请检查以下原因\r\n"
    "1.已查询详细线路，但是却没有勾选详细线路，不需要点选线路请点击清空！\r\n"
    "2.选择的服务器范围内，已经无合适线路(同一项目只会被生成一次)，请定期清理过期线路释放线路\r\n"
    "3.修改检查ABC段的检查设置（同段IP将会被跳过）\r\n";

// Takes a random element out of `items` (order does not matter: every pick is random).
template <class T>
T TakeRandom(std::vector<T>& items, RandomSource& random) {
    // Pick includes both ends, hence the minus one. `items` must not be empty; both loops in
    // SelectPreviewRows test that first. Swapping with the last element makes the removal constant
    // time.
    const auto index = static_cast<size_t>(random.Pick(0, static_cast<int64_t>(items.size()) - 1));
    std::swap(items[index], items.back());
    T taken = std::move(items.back());
    items.pop_back();
    return taken;
}

}  // namespace

int32_t LeadingInteger(std::string_view text) { return support::LeadingInt32(text); }

std::optional<std::string> CheckPreviewInputs(const PreviewInputs& inputs) {
    if (inputs.password.empty()) return "线路密码不可为空";
    if (inputs.userBase.empty()) return "线路用户名不可为空";
    if (inputs.userBase.find('/') != std::string::npos) return "线路用户名不可含有/字符";
    if (inputs.projectCount <= 0) return "项目列表为空，请先配置绑定项目！";
    // The count includes the entry for all servers, so 1 means that no real server is listed.
    if (inputs.serverItemCount <= 1) return "线路服务器配置为空，请刷新配置或前往线路服务器配置界面新增服务器";
    // Text without leading digits reads as 0, so an empty field or "abc" is refused here along
    // with negative counts.
    if (LeadingInteger(inputs.countText) <= 0) return "生成数量不能为0";
    // A count beyond the integer range is refused rather than read as the largest one.
    if (support::LeadingInt64(inputs.countText) > INT32_MAX) return "生成数量不能大于2147483647";
    return std::nullopt;
}

std::string SegmentKey(std::string_view ip, bool a, bool b, bool c) {
    const auto octets = support::SplitText(ip, ".");
    if (octets.size() != 4) return {};
    std::string key;
    if (a) key.append(octets[0]).append(".");
    if (b) key.append(octets[1]).append(".");
    if (c) key.append(octets[2]).append(".");
    return key;
}

// Servers come in random order, but one server's IPs are used up before the next is drawn. With a
// count of 3 and no segment rules, a first server with five eligible IPs supplies all three rows.
// The working lists hold pointers into `servers`, which must stay unchanged during the call.
std::vector<PreviewRow> SelectPreviewRows(const PreviewSettings& settings,
                                          const std::vector<formats::ServerRecord>& servers,
                                          overview::IpProjectSet& soldKeys, RandomSource& random) {
    std::vector<PreviewRow> rows;
    if (settings.count <= 0) return rows;
    const bool segments = settings.segmentA || settings.segmentB || settings.segmentC;
    std::unordered_set<std::string> usedSegments;  // searched as a set: thousands of rows stay linear
    std::vector<const formats::ServerRecord*> remaining;
    remaining.reserve(servers.size());
    for (const auto& server : servers) remaining.push_back(&server);

    while (!remaining.empty() && rows.size() < static_cast<size_t>(settings.count)) {
        const formats::ServerRecord& server = *TakeRandom(remaining, random);
        if (!settings.rangeNode.empty() && settings.rangeNode != server.nodeName) continue;
        const int port = settings.lineType == protocol::LineType::Socks5 ? server.socks5Port : server.httpPort;
        const std::string portText = std::to_string(port);
        std::vector<const std::string*> ips;
        ips.reserve(server.entryIps.size());
        for (const auto& ip : server.entryIps) ips.push_back(&ip);
        while (!ips.empty() && rows.size() < static_cast<size_t>(settings.count)) {
            const std::string& ip = *TakeRandom(ips, random);
            if (ip.empty()) continue;  // a server without entry IPs has nothing to sell
            if (settings.handPicked && !settings.handPickedIps.count(ip)) continue;
            if (overview::SoldForProject(soldKeys, ip, settings.project)) continue;
            std::string segment = SegmentKey(ip, settings.segmentA, settings.segmentB, settings.segmentC);
            if (!segment.empty() && usedSegments.count(segment)) continue;
            // Marking the pair at once keeps a repeated IP, on this server or a later one, from
            // being proposed twice in the same run.
            soldKeys.insert(overview::IpProjectKey(ip, settings.project));
            std::string user = settings.userBase;
            if (settings.randomSuffix) user += random.Text(5, kDigits | kLower);
            rows.push_back(
                {ip + "/" + portText + "/" + user + "/" + settings.password + "/" + settings.validityText + "天",
                 server.nodeName});
            // Only accepted rows occupy a segment; an IP skipped above leaves it open for its
            // neighbours.
            if (segments && !segment.empty()) usedSegments.insert(std::move(segment));
        }
    }
    return rows;
}

std::string PreviewOutcomeMessage(int wanted, int rows) {
    if (rows <= 0) return "无符合条件的线路，请调整生成条件！\r\n\r\n" + std::string(kReasons);
    if (rows < wanted)
        return "预览的线路不足，请调整生成条件！设定 " + std::to_string(wanted) + " /实际 " + std::to_string(rows) +
               "\r\n\r\n" + std::string(kReasons);
    return {};
}

PreviewRun RunPreview(link::RequestSender& link, const PreviewSettings& settings, RandomSource& random,
                      support::IdleWaiter* waiter) {
    // The status starts as ConnectionFailed, so both early returns report that without setting it.
    PreviewRun run;
    auto listing = commands::GetLines(link, settings.rangeNode);
    if (!listing.Ok()) return run;
    auto servers = commands::FetchServerRecords(link, true);
    if (!servers.Ok()) return run;
    run.servers = std::move(servers.value.records);
    overview::PooledParseResult parsed = overview::ParseLineListingPooled(listing.value, true, waiter);
    if (!parsed.ok) {
        run.status = PreviewRun::Status::PoolFailed;
        return run;
    }
    run.status = PreviewRun::Status::Done;
    run.rows = SelectPreviewRows(settings, run.servers, parsed.keySet, random);
    run.message = PreviewOutcomeMessage(settings.count, static_cast<int>(run.rows.size()));
    return run;
}

// Each row takes the first record with its node name. A row without one still counts in `rows` but
// adds nothing to the total: three rows over 30 days at 0.5 a day cost 45, and with one of them
// unpriced 30.
PreviewCost CostOfRows(const std::vector<PreviewRow>& rows, const std::vector<formats::ServerRecord>& servers,
                       int days) {
    PreviewCost cost;
    for (const auto& row : rows) {
        ++cost.rows;
        const formats::ServerRecord* server = nullptr;
        for (const auto& record : servers) {
            if (record.nodeName == row.nodeName) {
                server = &record;
                break;
            }
        }
        if (!server) {
            ++cost.unpriced;
            continue;
        }
        cost.total += server->pricePerDay * days;
    }
    return cost;
}

std::string MoneyText(double amount) {
    if (!std::isfinite(amount)) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

std::string CostLineText(const PreviewCost& cost, double balance, bool* exceeds, bool charged) {
    // The tolerance keeps floating-point rounding from reporting a shortfall when cost and balance
    // are equal. An unknown (negative) balance never counts as exceeded.
    const bool over = !charged && balance >= 0.0 && cost.total - balance > support::kRealTolerance;
    if (exceeds) *exceeds = over;
    std::string text = "预计扣费：" + MoneyText(cost.total) + " 元（" + std::to_string(cost.rows) + " 条线路）";
    if (cost.unpriced > 0) text += "，另有 " + std::to_string(cost.unpriced) + " 条线路的服务器价格未知";
    text += "，当前余额：" + (balance >= 0.0 ? MoneyText(balance) + " 元" : std::string("查询失败"));
    if (over) text += "。余额不足，超出部分的线路将生成失败";
    return text;
}

}  // namespace qmesh::generation
