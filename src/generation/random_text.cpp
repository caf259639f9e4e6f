/*
 * Supplies the random numbers and texts of line generation from a mutex-guarded 64-bit Mersenne
 * Twister. Callers either share the process-wide source or make their own.
 */
#include "generation/random_text.h"

#include <chrono>

#include "support/random_bytes.h"

namespace qmesh::generation {
namespace {

uint64_t KernelSeed() {
    uint64_t seed = 0;
    if (!support::FillRandomBytes(&seed, sizeof seed))
        seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return seed;
}

}  // namespace

std::string RandomAlphabet(unsigned flags) {
    // Falling back to digits keeps the alphabet from being empty, which Text relies on when it
    // computes size() - 1.
    if ((flags & (kDigits | kLower | kUpper | kSymbols)) == 0) flags = kDigits;
    std::string alphabet;
    if (flags & kDigits) alphabet += "0123456789";
    if (flags & kLower) alphabet += "abcdefghijklmnopqrstuvwxyz";
    if (flags & kUpper) alphabet += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (flags & kSymbols) {
        for (char c = 32; c <= 126; ++c) {
            const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letterOrDigit) alphabet += c;
        }
    }
    return alphabet;
}

RandomSource::RandomSource() : m_engine(KernelSeed()) {}
RandomSource::RandomSource(uint64_t seed) : m_engine(seed) {}

int64_t RandomSource::Pick(int64_t low, int64_t high) {
    // An empty or reversed range gives `low` without advancing the generator; the distribution
    // itself requires low <= high.
    if (high <= low) return low;
    std::lock_guard lock(m_mutex);
    return std::uniform_int_distribution<int64_t>(low, high)(m_engine);
}

std::string RandomSource::Text(size_t length, unsigned flags) {
    const std::string alphabet = RandomAlphabet(flags);
    std::string text(length, '\0');
    // One lock covers the whole text. Calling Pick inside it would deadlock, as the mutex is not
    // recursive.
    std::lock_guard lock(m_mutex);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (char& c : text) c = alphabet[pick(m_engine)];
    return text;
}

RandomSource& SharedRandom() {
    // Created and seeded on the first call; the language makes this initialisation thread-safe.
    static RandomSource source;
    return source;
}

}  // namespace qmesh::generation
