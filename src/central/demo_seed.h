#pragma once
// Demo and benchmark data: a realistic data set for trying the console, and large line sets for benchmarks.
#include <cstdint>
#include <string>

#include "central/store.h"

namespace qmesh::central {

inline constexpr std::string_view kDemoAdministrator = "admin";
inline constexpr std::string_view kDemoAgent = "agent01";

struct SeedReport {
    bool seeded = false;  // false when the data set was there already (only the passwords were set)
    int accounts = 0;
    int servers = 0;
    int entryIps = 0;
    int lines = 0;
    int codes = 0;
    int vouchers = 0;
    int statementEntries = 0;
};

/// Seeds the demo data set unless the administrator account exists already: the administrator "admin", the
/// agent "agent01" and a few more agents (one banned, one expired, one blacklisted), all with `password`;
/// eight line servers with dozens of entry IPs each; thousands of lines (one sale per IP and project); projects;
/// pickup codes in every state with their bound lines; vouchers (some used, some banned); and a statement that
/// adds up to each agent's balance. Data is drawn from a fixed seed, so two runs give the same set. When the set
/// exists, only the passwords of the demo accounts are set. The store must be locked by the caller.
[[nodiscard]] bool SeedDemo(Store& store, const std::string& password, double now, SeedReport* report,
                            std::string* error);

/// Adds `count` lines spread over the existing line servers (seeding the demo servers first when there are
/// none), for large listings. Creators alternate between the demo accounts; no balance is charged.
[[nodiscard]] bool SeedLines(Store& store, int count, double now, std::string* error);

}  // namespace qmesh::central
