#pragma once
// What a login answers, and what it grants: results, roles and the permission rule.
#include <cstdint>
#include <string_view>

namespace qmesh::protocol {

/// Item 1 of a login answer.
enum LoginResult : int32_t {
    kLoginOk = 1,
    kLoginUnknownAccount = -2,
    kLoginWrongPassword = -3,
    kLoginExpired = -4,
    kLoginError = -5,
    kLoginWrongVersion = -6,
    kLoginBanned = -7,
    kLoginBlacklisted = -8,
    kLoginTooFrequent = -9,
};

/// Item 2 of a login answer.
enum Role : int32_t {
    kRoleNone = 0,
    kRoleAdministrator = 1,
    kRoleAgent = 2,
};

/// The permission list that grants every command.
inline constexpr std::string_view kAllPermissions = "all";

/// The permission rule: a list grants a command when it equals "all" exactly or contains the command's name
/// (case-sensitive). The lists are the server's texts and name no separator, so the rule is containment.
constexpr bool GrantsCommand(std::string_view permissionList, std::string_view commandName) {
    return permissionList == kAllPermissions || permissionList.find(commandName) != std::string_view::npos;
}

}  // namespace qmesh::protocol
