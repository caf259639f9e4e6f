#pragma once
// The command line of qmesh-central: serving, and the subcommands that work on its database.

namespace qmesh::central {

/// Runs qmesh-central with its arguments; returns the exit status.
int Main(int argc, char** argv);

}  // namespace qmesh::central
