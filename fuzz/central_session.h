#pragma once
// The input of fuzz_central_dispatch: a short session of requests to qmesh-central, and its writer (for the seeds).
//
//   session := request*                          (at most kMaxRequests; the rest is ignored)
//   request := op:u8 flags:u8 item*              (as many items as the op takes; missing ones are empty)
//   item    := length:u16 (little-endian) bytes  (cut to kMaxItemBytes and to what the input holds)
//
// op, modulo kOpCount: a catalogue index is that command with the catalogue's argument count (the login is the
// login check, with the name mapped to a known account); then a split-transfer part request (one item: the
// transfer id as an integer, or empty for the transfer started last), the close of the connection (no item) and
// the self-service pickup of a code (one item: the code).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/catalogue.h"

namespace qmesh::fuzz::central_session {

inline constexpr size_t kMaxRequests = 16;
inline constexpr size_t kMaxItemBytes = 8192;

inline constexpr uint8_t kCommandOps = static_cast<uint8_t>(protocol::kCatalogue.size());
inline constexpr uint8_t kPartRequest = kCommandOps;
inline constexpr uint8_t kCloseConnection = kCommandOps + 1;
inline constexpr uint8_t kPickUp = kCommandOps + 2;
inline constexpr uint8_t kOpCount = kCommandOps + 3;

// flags: bits 0-1 the caller, bit 2 line servers answer, bits 3-4 the connection, bit 5 the answer goes out
// split, bits 6-7 how far the clock moves before the request.
enum Caller : uint8_t { kAdministrator = 0, kAgent = 1, kPoorAgent = 2 };
inline constexpr uint8_t kReachable = 1 << 2;
inline constexpr uint8_t kSplit = 1 << 5;
inline constexpr uint8_t kConnectionShift = 3;
inline constexpr uint8_t kClockShift = 6;
enum ClockStep : uint8_t { kStill = 0, kHour = 1, kDay = 2, kLongAfter = 3 };

inline uint8_t CommandOp(protocol::Command id) { return static_cast<uint8_t>(id); }

struct Request {
    uint8_t op = 0;
    uint8_t flags = 0;
    std::vector<std::string> items;
};

inline std::string Encode(const std::vector<Request>& session) {
    std::string out;
    for (const auto& request : session) {
        out += static_cast<char>(request.op);
        out += static_cast<char>(request.flags);
        for (const auto& item : request.items) {
            const size_t size = std::min(item.size(), kMaxItemBytes);
            out += static_cast<char>(size & 0xFF);
            out += static_cast<char>(size >> 8);
            out.append(item, 0, size);
        }
    }
    return out;
}

}  // namespace qmesh::fuzz::central_session
