// The main of every test program. A test process is hermetic: it starts without any QMESH_* variable of the
// caller, and with a private folder of its own as home, configuration, data, cache, runtime and temporary folder
// (so that settings files, the single-instance guard and temporary files of a developer, of CI or of another
// test never meet it). The folder is removed when the tests end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "netpeers/clean_environment.h"

int main(int argc, char** argv) {
    qmesh::netpeers::ClearQmeshEnvironment();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qmesh-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("cannot create the test's own folder");
        return 1;
    }
    const std::string root = pattern;
    const struct {
        const char* variable;
        const char* folder;
    } places[] = {{"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                  {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "run"},    {"TMPDIR", "tmp"},
                  {"TEST_TMPDIR", "tmp"}};
    for (const auto& place : places) {
        const std::string path = root + "/" + place.folder;
        ::mkdir(path.c_str(), 0700);
        ::setenv(place.variable, path.c_str(), 1);
    }
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
