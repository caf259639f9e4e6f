#pragma once
// Tests run with no QMESH_* variable of the caller: settings come only from what the test sets.
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qmesh::netpeers {

inline void ClearQmeshEnvironment() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        if (entry.starts_with("QMESH_")) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace qmesh::netpeers
