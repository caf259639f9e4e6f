#pragma once
// Passwords typed by an administrator: on a terminal without echo, asked twice; or one line from a script.
#include <string>

namespace qmesh::central {

/// Asks for a new password on the terminal of standard input (prompts on standard error, nothing echoed), twice;
/// false with the reason when there is no terminal, the two differ or the password is empty.
[[nodiscard]] bool AskNewPassword(std::string* password, std::string* error);

/// Reads one line from standard input as the password, without a prompt (for scripts); nothing is echoed when
/// standard input is a terminal. False with the reason when there is no line or it is empty.
[[nodiscard]] bool ReadPasswordLine(std::string* password, std::string* error);

}  // namespace qmesh::central
