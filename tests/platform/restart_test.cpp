/*
 * Checks the restart plan and the delayed start of a detached copy, for which a shell that writes
 * a marker file stands in.
 */
#include "platform/restart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace qmesh::platform;

TEST(Restart, PlanNamesThisProgramAndTheDelay) {
    Relaunch plan = PlanRestart(0, false);
    EXPECT_TRUE(std::filesystem::exists(plan.program));
    ASSERT_FALSE(plan.args.empty());
    EXPECT_EQ(plan.delaySeconds, 1);  // 2 echoes: about one second
    // The number counts only together with true: 5 echoes take about 4 seconds. With false, or
    // with -3, the plan falls back to one second.
    EXPECT_EQ(PlanRestart(5, true).delaySeconds, 4);
    EXPECT_EQ(PlanRestart(5, false).delaySeconds, 1);
    EXPECT_EQ(PlanRestart(-3, true).delaySeconds, 1);
}

TEST(Restart, DetachedCopyRunsAfterTheDelay) {
    auto marker = std::filesystem::temp_directory_path() / ("qmesh-restart-" + std::to_string(getpid()));
    std::filesystem::remove(marker);
    // The arguments begin with the program's own name, "sh", as argv[0].
    Relaunch relaunch{"/bin/sh", {"sh", "-c", "echo started > '" + marker.string() + "'"}, 1};
    ASSERT_TRUE(SpawnDetachedRelaunch(relaunch));
    EXPECT_FALSE(std::filesystem::exists(marker));  // not before the delay
    // Gives up after 100 rounds of 100 ms, about 10 seconds.
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(marker);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "started");
    std::filesystem::remove(marker);
    EXPECT_FALSE(SpawnDetachedRelaunch({"/nonexistent/program", {"x"}, 0}));
}
