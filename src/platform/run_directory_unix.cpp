/*
 * Builds the directory paths from environment variables, taking the first one that has a value and
 * falling back to the temporary directory. The environment is read again on every call, so a
 * change to it moves later paths.
 */
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/run_directory.h"

namespace qmesh::platform {
namespace {

// An unset variable and an empty one both give an empty text, so callers need a single test.
std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : std::string();
}

// $<xdgVariable>/qmesh, else $HOME/<homeFallback>/qmesh, else a directory below the temporary one.
std::string PerUserDirectory(const char* xdgVariable, const char* homeFallback) {
    if (std::string xdg = EnvText(xdgVariable); !xdg.empty()) return xdg + "/qmesh";
    if (std::string home = EnvText("HOME"); !home.empty()) return home + "/" + homeFallback + "/qmesh";
    return (std::filesystem::temp_directory_path() / "qmesh").string();
}

// "/srv/q//" becomes "/srv/q", while a lone "/" stays.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string RunDirectory() {
    std::string dir = EnvText("QMESH_HOME");
    if (dir.empty()) dir = PerUserDirectory("XDG_DATA_HOME", ".local/share");
    dir = WithoutTrailingSlash(std::move(dir));
    std::error_code ignored;
    // The error_code overload keeps a failed creation from throwing.
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::string RunFilePath(std::string_view fileName) { return RunDirectory() + "/" + std::string(fileName); }

std::string UserConfigDirectory() { return PerUserDirectory("XDG_CONFIG_HOME", ".config"); }

}  // namespace qmesh::platform
