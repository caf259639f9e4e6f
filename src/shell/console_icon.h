#pragma once
// The console's window icon, drawn at start so that no image file has to travel with the program.
#include <QIcon>

namespace qmesh::shell {

/// A blue rounded square with a white "Q", at the usual icon sizes.
QIcon ConsoleIcon();

}  // namespace qmesh::shell
