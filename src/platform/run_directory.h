#pragma once
// Where the console keeps its files: the run directory (info.ini, the activity log, the restart helper) and the
// per-user configuration directory.
#include <string>
#include <string_view>

namespace qmesh::platform {

/// The run directory: $QMESH_HOME when set and not empty, else the per-user data directory
/// ($XDG_DATA_HOME/qmesh or ~/.local/share/qmesh). Created (with its parents) when missing; a failure to
/// create it is not reported here, the files written into it fail instead. No trailing "/".
std::string RunDirectory();

/// RunDirectory() + "/" + `fileName`.
std::string RunFilePath(std::string_view fileName);

/// The per-user configuration directory: $XDG_CONFIG_HOME/qmesh or ~/.config/qmesh (not created here).
std::string UserConfigDirectory();

}  // namespace qmesh::platform
