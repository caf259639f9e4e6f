#pragma once
// Restarting the program: a detached copy starts after a short delay while this process ends.
#include <string>
#include <vector>

namespace qmesh::platform {

struct Relaunch {
    std::string program;            // absolute path of the executable
    std::vector<std::string> args;  // argv, argv[0] included
    int delaySeconds = 1;
};

/// This process's executable and arguments, with the delay the restart waits: `seconds` when `useSeconds` is
/// set and it is above 0, else 2, counted like "ping -n" (n echo requests wait n - 1 seconds).
Relaunch PlanRestart(int seconds, bool useSeconds);

/// Starts `relaunch` in a detached process (own session, no inherited descriptors but stdio) that sleeps for
/// the delay and then runs the program. Returns false when the program file does not exist or fork fails.
bool SpawnDetachedRelaunch(const Relaunch& relaunch);

/// PlanRestart + SpawnDetachedRelaunch, then ends this process at once. Does nothing when the program file is
/// gone.
void RestartProgram(int seconds, bool useSeconds);

}  // namespace qmesh::platform
