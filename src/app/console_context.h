#pragma once
// What the pages of the main window get from the shell: the server link, the login values and the title line.
#include <functional>
#include <string>

#include "app/login_values.h"
#include "link/server_link.h"
#include "verify/verify_line.h"

namespace qmesh::app {

struct ConsoleContext {
    link::RequestSender& link;
    LoginValues& login;
    /// RefreshTitle: rebuilds the main window's title with a fresh balance; callable from any thread.
    std::function<void()> refreshTitle;
    /// The installation's default password of new lines (setting lines.default_password).
    std::string defaultLinePassword;
    /// The lookup services of the verification of new lines (settings [verify]).
    verify::VerifySettings verifySettings;
    /// Ends the program with an exit code (the start-up's seam).
    std::function<void(int)> endProgram;
    /// The template of 按模板复制 (setting lines.copy_template; empty: the built-in one).
    std::string copyTemplate;
    /// The site whose "Date" header serves as the service's clock (setting clock.url); empty: none.
    std::string clockUrl;
};

}  // namespace qmesh::app
