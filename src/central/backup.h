#pragma once
// A consistent copy of the database while the server runs on it (SQLite's online backup).
#include <string>

namespace qmesh::central {

/// Copies the database `source` into `target` as one snapshot of a single read transaction, so writers on the
/// file go on meanwhile and the copy holds exactly the transactions committed before it began. The copy is a
/// self-contained file (rollback journal, not WAL), checked (quick_check) and created 0600 under a temporary name
/// that is renamed to `target` only when complete; an existing `target` is replaced. False with the reason.
[[nodiscard]] bool BackUpDatabase(const std::string& source, const std::string& target, std::string* error);

}  // namespace qmesh::central
