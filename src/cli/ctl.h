#pragma once
// qmeshctl: every command of the catalogue as a subcommand, JSON on stdout, for operators' scripts and tests.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "cli/connect.h"
#include "protocol/catalogue.h"
#include "link/server_link.h"

namespace qmesh::cli {

/// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // the command ran and the server reported failure (or no answer)
inline constexpr int kExitUsage = 2;    // bad arguments, settings or input file; nothing was sent
inline constexpr int kExitNoLogin = 3;  // no connection, or the login was refused

/// Opens the link to the central server; null with an error text on failure.
using Connector =
    std::function<std::shared_ptr<link::RequestSender>(const ConnectionSettings& settings, std::string* error)>;

/// Runs qmeshctl: parses the arguments, reads the settings (--config, QMESH_* variables, --server), connects
/// with `connect`, logs in once (--user/--password or QMESH_USER/QMESH_PASSWORD) and runs the subcommand.
/// Results go to `out` as JSON, messages to `err`; the operator's password is never written anywhere.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, const Connector& connect);

/// Run with the real server link (ConnectServerLink).
int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

/// The subcommand that sends a catalogue command (kebab-case, e.g. "line-add").
std::string_view SubcommandName(protocol::Command command);

}  // namespace qmesh::cli
