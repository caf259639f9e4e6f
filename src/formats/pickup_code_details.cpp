/*
 * Renders one pickup code's details in two forms: a one-line dump of its fields for a stream, and
 * the multi-line text shown for the code. The text is built top to bottom in a fixed order, and
 * the bound-lines text is parsed only at its end.
 */
#include "formats/pickup_code_details.h"

#include <ostream>

#include "formats/bound_lines.h"
#include "protocol/line_type.h"
#include "support/bool_text.h"
#include "support/date_time.h"

namespace qmesh::formats {

using support::BoolText;
using support::FormatDateTimeText;

std::ostream& operator<<(std::ostream& out, const PickupCodeDetails& d) {
    return out << "PickupCodeDetails{creator=\"" << d.creator << "\", codeExpiresAt=" << d.codeExpiresAt
               << ", lineDays=" << d.lineDays << ", boundLines=\"" << d.boundLines << "\", project=\"" << d.project
               << "\", createdAt=" << d.createdAt << ", pickedUp=" << d.pickedUp << ", pickedUpAt=" << d.pickedUpAt
               << ", pickedUpBy=\"" << d.pickedUpBy << "\", pickupFailed=" << d.pickupFailed
               << ", protocol=" << d.protocol << '}';
}

std::string BuildCodeDetailsText(const PickupCodeDetails& d) {
    std::string out;
    auto line = [&out](std::string_view label, const std::string& value) {
        out.append(label).append(value).append("\r\n");
    };
    line("生成用户：", d.creator);
    // Any value but the socks5 wire value falls to "http", so the default protocol 0 shows as http
    // too.
    line("线路协议：", d.protocol == protocol::WireValue(protocol::LineType::Socks5) ? "sock5" : "http");
    line("提货码到期时间：", FormatDateTimeText(d.codeExpiresAt));
    line("线路有效时间：", std::to_string(d.lineDays) + "天");
    line("绑定项目：", d.project);
    line("提货码生成时间：", FormatDateTimeText(d.createdAt));
    line("已被提取：", BoolText(d.pickedUp));
    line("提取失败：", BoolText(d.pickupFailed));
    // Before a pickup pickedUpAt keeps its default 0.0, which as an OLE date is 30 December 1899,
    // so both lines are left out.
    if (d.pickedUp) {
        line("提取时间：", FormatDateTimeText(d.pickedUpAt));
        line("提取用户：", d.pickedUpBy);
    }
    // The line before has already ended, so these two breaks leave two blank lines above the
    // heading.
    out += "\r\n\r\n线路信息：\r\n\r\n";
    for (const BoundLine& b : ParseBoundLines(d.boundLines).lines) {
        out.append("【服务器信息:").append(b.server).append("】\r\n");
        out.append(b.ip).append("/").append(b.port).append("/").append(b.user).append("/").append(b.password);
        out.append("\r\n\r\n");
    }
    return out;
}

}  // namespace qmesh::formats
