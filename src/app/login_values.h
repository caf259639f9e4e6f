#pragma once
// What a login leaves for the rest of the program: the role, the permission list and the operator's account and
// password as typed in the login window. Read by every feature, replaced by logins on any thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/catalogue.h"
#include "protocol/login.h"

namespace qmesh::app {

class LoginValues {
public:
    struct Grant {
        int32_t role = protocol::kRoleNone;  // protocol::Role
        std::string permissions;             // "all", or a text naming the commands allowed
    };
    struct Operator {
        std::string account;
        std::string password;
    };

    Grant GetGrant() const;
    void SetGrant(int32_t role, std::string permissions);
    Operator GetOperator() const;
    void SetOperator(std::string account, std::string password);

    /// The permission test of the features: "all", or the list contains the command's name.
    bool Allows(protocol::Command command) const;

private:
    mutable std::mutex m_mutex;
    Grant m_grant;
    Operator m_operator;
};

}  // namespace qmesh::app
