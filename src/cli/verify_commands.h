#pragma once
// qmeshctl's subcommands that need no login: verify-line, verify-lines and network-clock.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qmesh::cli {

/// A subcommand that runs without the central server: it gets the settings file named by --config (empty for
/// the default lookup) and the streams, and returns the exit status.
struct StandaloneCommand {
    CLI::App* app = nullptr;
    std::function<int(const std::string& configPath, std::ostream& out, std::ostream& err)> run;
};

/// Registers verify-line, verify-lines and network-clock on `app`.
std::vector<StandaloneCommand> AddVerifyCommands(CLI::App& app);

}  // namespace qmesh::cli
