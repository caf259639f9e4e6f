/*
 * Checks where the run directory lies, at QMESH_HOME or else in qmesh below XDG_DATA_HOME, and
 * that it is created when missing.
 */
#include "platform/run_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace qmesh::platform;
namespace fs = std::filesystem;

TEST(RunDirectory, QmeshHomeIsCreatedWhenMissing) {
    fs::path base = fs::temp_directory_path() / ("qmesh-home-" + std::to_string(getpid()));
    fs::remove_all(base);
    // The empty last part adds a trailing slash, which the returned path must not have.
    setenv("QMESH_HOME", (base / "a" / "b" / "").c_str(), 1);
    EXPECT_EQ(RunDirectory(), (base / "a" / "b").string());
    EXPECT_TRUE(fs::is_directory(base / "a" / "b"));
    EXPECT_EQ(RunFilePath("info.ini"), (base / "a" / "b" / "info.ini").string());
    fs::remove_all(base);
}

TEST(RunDirectory, PerUserDataDirectoryOtherwise) {
    fs::path base = fs::temp_directory_path() / ("qmesh-data-" + std::to_string(getpid()));
    fs::remove_all(base);
    // An empty value counts as not set.
    setenv("QMESH_HOME", "", 1);
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    EXPECT_EQ(RunDirectory(), (base / "qmesh").string());
    EXPECT_TRUE(fs::is_directory(base / "qmesh"));
    fs::remove_all(base);
}
