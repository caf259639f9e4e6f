/*
 * Reads this process's path and arguments from /proc, then forks twice so that the new copy does
 * not depend on this process. The grandchild waits before it runs the program, which gives this
 * process time to end.
 */
#include "platform/restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace qmesh::platform {

Relaunch PlanRestart(int seconds, bool useSeconds) {
    Relaunch plan;
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink adds no terminating zero, so its count sets the length. On failure the program
    // stays empty and SpawnDetachedRelaunch refuses it.
    if (n > 0) plan.program.assign(path, static_cast<size_t>(n));
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t i = 0; i < cmdline.size(); ++i) {
        // Each argument ends with a zero byte, so empty arguments are kept as well.
        if (cmdline[i] == '\0') {
            plan.args.push_back(cmdline.substr(start, i - start));
            start = i + 1;
        }
    }
    if (plan.args.empty()) plan.args.push_back(plan.program);
    int echoes = (useSeconds && seconds > 0) ? seconds : 2;
    // 5 seconds give a delay of 4, the default of 2 gives 1, and 1 gives none.
    plan.delaySeconds = echoes - 1;
    return plan;
}

bool SpawnDetachedRelaunch(const Relaunch& relaunch) {
    struct stat st;
    if (relaunch.program.empty() || stat(relaunch.program.c_str(), &st) != 0) return false;
    // Build argv before forking: only async-signal-safe calls are allowed in the child.
    std::vector<char*> argv;
    for (const auto& a : relaunch.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* program = relaunch.program.c_str();
    unsigned delay = static_cast<unsigned>(relaunch.delaySeconds > 0 ? relaunch.delaySeconds : 0);

    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Double fork: the grandchild is adopted by init and outlives us.
        setsid();
        if (fork() != 0) _exit(0);
        int maxFd = static_cast<int>(sysconf(_SC_OPEN_MAX));
        for (int fd = 3; fd < maxFd && fd < 65536; ++fd) close(fd);
        sleep(delay);
        execv(program, argv.data());
        _exit(127);
    }
    int status = 0;
    // Reaps the middle process, which exits at once, so the delay is not waited for here.
    waitpid(child, &status, 0);
    return true;
}

void RestartProgram(int seconds, bool useSeconds) {
    // _exit runs no destructors or exit handlers, so whatever must be saved has to be written
    // before this call.
    if (SpawnDetachedRelaunch(PlanRestart(seconds, useSeconds))) _exit(0);
}

}  // namespace qmesh::platform
