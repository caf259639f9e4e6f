#pragma once
// Protection of stored passwords (the login window's password box in info.ini): authenticated encryption
// (AES-256-GCM, random nonce) under a per-user key file of mode 0600. A protected value is a text that starts
// with kProtectedPrefix, so a clear value written by an older version can be told from it.
#include <optional>
#include <string>
#include <string_view>

namespace qmesh::platform {

/// The prefix of every protected value; the rest is base64 of nonce (12 bytes), ciphertext and tag (16 bytes).
inline constexpr std::string_view kProtectedPrefix = "protected:v1:";

/// True when `stored` carries the protected prefix.
bool IsProtectedText(std::string_view stored);

/// The key file: $QMESH_KEY_FILE when set and not empty, else "protect.key" in the per-user configuration
/// directory.
std::string DefaultProtectionKeyPath();

class PasswordProtector {
public:
    /// Uses the key file at `keyFilePath`; Protect creates it (and its directory) when missing.
    explicit PasswordProtector(std::string keyFilePath = DefaultProtectionKeyPath());

    /// The protected form of `clear`; nullopt when the key file can neither be read nor created, or holds no
    /// valid key.
    [[nodiscard]] std::optional<std::string> Protect(std::string_view clear) const;

    /// A text without the prefix is returned unchanged (a clear value of an older file). A protected value
    /// gives its clear text; nullopt when it was altered, was made under another key, or no key exists.
    [[nodiscard]] std::optional<std::string> Unprotect(std::string_view stored) const;

private:
    std::string m_keyFilePath;
};

}  // namespace qmesh::platform
