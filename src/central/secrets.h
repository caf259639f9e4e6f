#pragma once
// Random material and password hashing: login tokens, salts, voucher texts, PBKDF2-HMAC-SHA256.
#include <string>
#include <string_view>

namespace qmesh::central {

/// `count` bytes from the kernel's random source.
std::string RandomBytes(size_t count);

/// A text of `length` characters drawn uniformly from `alphabet`.
std::string RandomText(size_t length, std::string_view alphabet);

inline constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

/// A new login token: 16 random bytes as 32 lower-case hex characters.
std::string NewToken();

inline constexpr int kPasswordIterations = 20000;

/// PBKDF2-HMAC-SHA256 of the password with the salt; 32 bytes.
std::string HashPassword(std::string_view password, std::string_view salt, int iterations);

/// True when the password hashes to `hash`; the comparison takes the same time wherever the bytes differ.
bool PasswordMatches(std::string_view password, std::string_view salt, int iterations, std::string_view hash);

}  // namespace qmesh::central
