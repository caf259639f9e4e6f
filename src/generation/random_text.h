#pragma once
// Random choices of line generation: the index picks of the preview, user-name suffixes, pickup codes and file
// names. One generator seeded from the kernel's random source, so that picks made in the same instant differ.
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace qmesh::generation {

/// Character classes of RandomText, combined as bit flags (no flag means kDigits).
inline constexpr unsigned kDigits = 1;   // "0123456789"
inline constexpr unsigned kLower = 2;    // "abcdefghijklmnopqrstuvwxyz"
inline constexpr unsigned kUpper = 4;    // "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
inline constexpr unsigned kSymbols = 8;  // the 33 printable ASCII characters that are neither letters nor digits

/// The alphabet of the flags: the chosen classes concatenated in flag order.
std::string RandomAlphabet(unsigned flags);

/// Thread-safe.
class RandomSource {
public:
    /// Seeded from the kernel's random source (the clock only if the kernel gives nothing).
    RandomSource();
    /// A fixed seed, for reproducible benchmarks.
    explicit RandomSource(uint64_t seed);

    /// A uniform integer in [low, high].
    int64_t Pick(int64_t low, int64_t high);
    /// `length` characters drawn uniformly from RandomAlphabet(flags).
    std::string Text(size_t length, unsigned flags);

private:
    std::mutex m_mutex;
    std::mt19937_64 m_engine;
};

/// The process-wide source.
RandomSource& SharedRandom();

}  // namespace qmesh::generation
