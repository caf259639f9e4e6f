#pragma once
// Every data-changing command, settled (commands/settle.h): its attempts, what a refusal after a lost attempt may
// mean, and how its change is read back. Pages, qmeshctl and the runs change data only through these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "commands/servers.h"
#include "commands/settle.h"
#include "commands/vouchers.h"

namespace qmesh::commands {

/// Attempts as the console has always made them.
inline constexpr int kAddLineAttempts = 3;
inline constexpr int kAddPickupCodeAttempts = 5;
inline constexpr int kDeletePickupCodeAttempts = 2;
inline constexpr int kDeleteBoundLineAttempts = 2;

/// "通讯_添加线路": up to kAddLineAttempts; "已有相同用户名" and "代理余额不足" are final. A lost answer, and a -3
/// after one, are read back through `readBacks` (the row's line, created by this run). A line created by its answer is
/// claimed in `readBacks`.
Settlement<Result<protocol::AddLineCode>> SettleAddLine(link::RequestSender& link, const NewLine& line,
                                                        LineReadBacks& readBacks);

/// "通讯_删除线路": `attempts` attempts while the server does not delete it; read back: the line is gone. "no such
/// line" after a lost attempt is read back too.
Settlement<Result<protocol::DeleteLineCode>> SettleDeleteLine(link::RequestSender& link, const std::string& node,
                                                              const std::string& user, LineReadBacks& readBacks,
                                                              int attempts = 1);

/// "通讯_修改线路信息": read back: the line lists the new values. No `lineType` leaves the type as it is.
Settlement<Result<protocol::Acceptance>> SettleChangeLine(link::RequestSender& link, const std::string& node,
                                                          const std::string& user,
                                                          std::optional<protocol::LineType> lineType,
                                                          const std::optional<std::string>& remark,
                                                          const std::optional<std::string>& project,
                                                          LineReadBacks& readBacks);

/// "通讯_增减线路时间": nothing tells a change of hours from the hours before it: Unknown when the answer is lost.
Settlement<Result<protocol::AddLineHoursCode>> SettleAddLineHours(link::RequestSender& link, const std::string& node,
                                                                  const std::string& user, int32_t hours);

/// "通讯_新增提货码": up to kAddPickupCodeAttempts; -2 is final. After a lost attempt (and for a -2 after one) the
/// code is looked up: found with this request's bound lines and project, it is this request's.
Settlement<Result<protocol::AddPickupCodeCode>> SettleAddPickupCode(link::RequestSender& link,
                                                                    const NewPickupCode& code);

/// "通讯_删除提货码": up to `attempts`; read back: the query knows no such code ("no such code" after a lost
/// attempt is read back too).
Settlement<Result<protocol::DeletePickupCodeCode>> SettleDeletePickupCode(link::RequestSender& link,
                                                                          const std::string& code,
                                                                          int attempts = kDeletePickupCodeAttempts);

/// "通讯_添加服务器配置" (1 added and 2 changed are successes): read back: the server listing holds the node with
/// this address, entry IPs and ports.
Settlement<Result<protocol::SaveServerCode>> SettleSaveServer(link::RequestSender& link, const ServerConfig& config);

/// "通讯_删除服务器": read back: the node is no longer listed ("no such server" after a lost attempt too).
Settlement<Result<protocol::DeleteServerCode>> SettleDeleteServer(link::RequestSender& link, const std::string& node);

/// "通讯_设置域名过滤列表": read back: the node's filter lists the entries sent (trimmed, once each).
Settlement<Result<protocol::SetDomainFilterCode>> SettleSetDomainFilter(link::RequestSender& link,
                                                                        const std::string& node,
                                                                        const std::string& filterList);

/// "通讯_上传项目列表": read back: the project list holds the entries sent.
Settlement<Result<protocol::Acceptance>> SettleUploadProjects(link::RequestSender& link,
                                                              const std::string& projectList);

/// "通讯_生成余额卡密": a new voucher cannot be told from the others: Unknown when the answer is lost.
Settlement<Result<protocol::CreateVoucherCode, std::string>> SettleCreateVoucher(link::RequestSender& link,
                                                                                 double amount,
                                                                                 const std::string& remark);

/// "通讯_卡密封禁" / "通讯_卡密解封": read back through the voucher's state (banned or not).
Settlement<Result<protocol::VoucherBanCode>> SettleBanVoucher(link::RequestSender& link, const std::string& voucher);
Settlement<Result<protocol::VoucherBanCode>> SettleUnbanVoucher(link::RequestSender& link, const std::string& voucher);

/// The trimmed, non-empty entries of a domain filter text, once each, in order (as the server keeps them).
std::vector<std::string> DomainFilterEntries(std::string_view filterList);

}  // namespace qmesh::commands
