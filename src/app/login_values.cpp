/*
 * Keeps the grant and the operator's credentials behind one mutex. Setters replace a pair whole
 * and getters return copies, so a reader never sees the role of one login with the permissions of
 * another.
 */
#include "app/login_values.h"

#include "commands/account.h"

namespace qmesh::app {

LoginValues::Grant LoginValues::GetGrant() const {
    std::lock_guard lock(m_mutex);
    return m_grant;
}

void LoginValues::SetGrant(int32_t role, std::string permissions) {
    std::lock_guard lock(m_mutex);
    m_grant = {role, std::move(permissions)};
}

LoginValues::Operator LoginValues::GetOperator() const {
    std::lock_guard lock(m_mutex);
    return m_operator;
}

void LoginValues::SetOperator(std::string account, std::string password) {
    std::lock_guard lock(m_mutex);
    m_operator = {std::move(account), std::move(password)};
}

// GetGrant takes the mutex, which is not recursive, so this must not be called while holding it.
bool LoginValues::Allows(protocol::Command command) const {
    return commands::HasPermission(GetGrant().permissions, command);
}

}  // namespace qmesh::app
