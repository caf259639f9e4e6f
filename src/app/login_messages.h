#pragma once
// What the login window tells the operator about a login result.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/account.h"

namespace qmesh::app {

struct LoginMessage {
    std::string text;
    std::string title;
    bool endsProgram = false;  // the program ends after the message
};

/// The message for a failed login (no answer, or results -2 to -9); nullopt for a success and for results without a
/// message.
std::optional<LoginMessage> LoginFailureMessage(const commands::LoginOutcome& answer);

/// The message when a login succeeds without a role; the program ends after it.
LoginMessage NoRoleMessage();

}  // namespace qmesh::app
