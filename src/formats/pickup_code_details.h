#pragma once
// The details of one pickup code as the central server answers them, and the detail text shown for it.
#include <cstdint>
#include <iosfwd>
#include <string>

namespace qmesh::formats {

/// The details of a pickup code; date-times are OLE automation dates.
struct PickupCodeDetails {
    std::string creator;         // operator who created the code
    double codeExpiresAt = 0.0;  // last moment at which the code can be picked up
    int32_t lineDays = 0;        // validity of the bound lines in days, counted from the pickup
    std::string boundLines;      // the bound-lines text
    std::string project;         // project the lines are bound to
    double createdAt = 0.0;      // creation time of the code
    bool pickedUp = false;
    double pickedUpAt = 0.0;  // time of the pickup
    std::string pickedUpBy;   // user who picked the code up
    bool pickupFailed = false;
    int32_t protocol = 0;  // 1 socks5, any other value http

    friend bool operator==(const PickupCodeDetails&, const PickupCodeDetails&) = default;
};

std::ostream& operator<<(std::ostream& out, const PickupCodeDetails& details);

/// The detail text of a code, every line ending in "\r\n": creator, protocol ("sock5" for 1, else "http"),
/// code expiry, line days, project, creation time, picked up, pickup failed, and, only when picked up, the
/// pickup time and user; then "\r\n\r\n" and "线路信息：\r\n\r\n", then for each well-formed bound line
/// "【服务器信息:" + server + "】\r\n" + ip/port/user/password + "\r\n\r\n". Malformed bound lines are left out.
std::string BuildCodeDetailsText(const PickupCodeDetails& details);

}  // namespace qmesh::formats
