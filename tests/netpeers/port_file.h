#pragma once
// The port a server under test writes to its --port-file once it listens.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace qmesh::netpeers {

/// Waits up to `limit` for `path` to hold a port; nullopt when it never does. Generous limits are fine: it
/// returns as soon as the port is there (under ThreadSanitizer on a busy machine seeding takes a while).
inline std::optional<uint16_t> WaitForPortFile(const std::string& path, std::chrono::seconds limit) {
    using namespace std::chrono_literals;
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        int value = 0;
        if ((std::ifstream(path) >> value) && value > 0 && value < 65536) return static_cast<uint16_t>(value);
    }
    return std::nullopt;
}

}  // namespace qmesh::netpeers
