/*
 * Encrypts short texts with AES-256-GCM under a key kept in a file, and decrypts them again. A
 * protected value is a prefix followed by the Base64 of nonce, cipher text and tag, in that order.
 * Protecting creates the key file when it cannot read one; unprotecting only reads it, since a new
 * key could not open an old value. Both read the key anew on each call and report failure as
 * nullopt. Values stay readable only as long as the same key file is kept.
 */
#include "support/random_bytes.h"
#include "platform/password_protection.h"

#include <fcntl.h>
#include <nettle/base64.h>
#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/run_directory.h"

namespace qmesh::platform {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = GCM_IV_SIZE;    // 12
constexpr size_t kTagSize = GCM_DIGEST_SIZE;  // 16

using Key = std::array<uint8_t, kKeySize>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    // Runs on every return path of the owner. explicit_bzero is used because a compiler may drop a
    // plain memset of memory that is about to die.
    ~KeyHolder() { explicit_bzero(key.data(), key.size()); }
};

bool FillRandom(uint8_t* data, size_t size) { return support::FillRandomBytes(data, size); }

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads the key file; false when it is missing or does not hold exactly one key.
bool ReadKey(const std::string& path, Key* key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte more than a key, so a longer file shows: it gives a total of 33 and is refused,
    // just as a short one is.
    uint8_t buffer[kKeySize + 1];
    size_t total = 0;
    while (total < sizeof(buffer)) {
        ssize_t n = ::read(fd, buffer + total, sizeof(buffer) - total);
        if (n < 0 && errno == EINTR) continue;
        // End of file and read errors both stop here; the length check below tells whether a whole
        // key arrived.
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    const bool ok = total == kKeySize;
    if (ok) std::memcpy(key->data(), buffer, kKeySize);
    explicit_bzero(buffer, sizeof(buffer));
    return ok;
}

// Creates a new key file: written completely under a temporary name, then linked into place so that a
// concurrent creator or a crash never leaves a short key behind. When another process won the race its key
// is used.
bool CreateKey(const std::string& path, Key* key) {
    std::filesystem::path file(path);
    std::error_code error;
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), error)) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) return false;
        ::chmod(file.parent_path().c_str(), 0700);
    }
    Key fresh{};
    if (!FillRandom(fresh.data(), fresh.size())) return false;
    // Beside the final file, because a hard link cannot cross file systems. mkostemp replaces the
    // six X in place.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    // Synced before the link, so the final name does not appear ahead of the key's bytes on disk.
    bool written = WriteAll(fd, fresh.data(), fresh.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when the name exists, whereas rename() would replace another process's key and
    // make the values already protected with it unreadable.
    bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (linked) {
        *key = fresh;
        explicit_bzero(fresh.data(), fresh.size());
        return true;
    }
    explicit_bzero(fresh.data(), fresh.size());
    // Also reached when the write failed or a file of the wrong length holds the name. Such a file
    // is left as it is, and the read then returns false.
    return ReadKey(path, key);
}

std::string Base64Encode(const std::vector<uint8_t>& data) {
    // The raw encoder writes no terminating zero, so the exact length is enough: 28 bytes give 40
    // characters.
    std::string text(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(text.data(), data.size(), data.data());
    return text;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    // Nettle's decoder skips white space; this check refuses it, along with anything else outside
    // the alphabet.
    for (char c : text) {
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/' || c == '=';
        if (!valid) return std::nullopt;
    }
    std::vector<uint8_t> data(BASE64_DECODE_LENGTH(text.size()) + 1);
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t length = data.size();
    // The final call fails when the text stops in the middle of a group or lacks padding.
    if (!base64_decode_update(&ctx, &length, data.data(), text.size(), text.data()) || !base64_decode_final(&ctx))
        return std::nullopt;
    data.resize(length);
    return data;
}

}  // namespace

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool IsProtectedText(std::string_view stored) { return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix; }

std::string DefaultProtectionKeyPath() {
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("QMESH_KEY_FILE"); path && *path) return path;
    return UserConfigDirectory() + "/protect.key";
}

PasswordProtector::PasswordProtector(std::string keyFilePath) : m_keyFilePath(std::move(keyFilePath)) {}

std::optional<std::string> PasswordProtector::Protect(std::string_view clear) const {
    KeyHolder holder;
    if (!ReadKey(m_keyFilePath, &holder.key) && !CreateKey(m_keyFilePath, &holder.key)) return std::nullopt;

    // One buffer for all three parts: a 5-byte text takes 12 + 5 + 16 = 33 bytes.
    std::vector<uint8_t> sealed(kNonceSize + clear.size() + kTagSize);
    uint8_t* nonce = sealed.data();
    uint8_t* cipher = nonce + kNonceSize;
    uint8_t* tag = cipher + clear.size();
    // A new nonce for each value: GCM must not use one twice with the same key. It also makes
    // equal texts give different values.
    if (!FillRandom(nonce, kNonceSize)) return std::nullopt;

    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, holder.key.data());
    gcm_aes256_set_iv(&ctx, kNonceSize, nonce);
    // The prefix is authenticated too, so a value cannot be moved to another format version.
    gcm_aes256_update(&ctx, kProtectedPrefix.size(), reinterpret_cast<const uint8_t*>(kProtectedPrefix.data()));
    // GCM takes the authenticated data before the text, and the tag comes last, once both have
    // been processed.
    gcm_aes256_encrypt(&ctx, clear.size(), cipher, reinterpret_cast<const uint8_t*>(clear.data()));
    gcm_aes256_digest(&ctx, kTagSize, tag);
    explicit_bzero(&ctx, sizeof(ctx));
    return std::string(kProtectedPrefix) + Base64Encode(sealed);
}

std::optional<std::string> PasswordProtector::Unprotect(std::string_view stored) const {
    // Text without the prefix is taken as stored in clear and returned unchanged, without needing
    // the key file.
    if (!IsProtectedText(stored)) return std::string(stored);
    std::optional<std::vector<uint8_t>> sealed = Base64Decode(stored.substr(kProtectedPrefix.size()));
    // Keeps the subtraction below from wrapping around. Exactly 28 bytes is valid and stands for
    // an empty text.
    if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
    KeyHolder holder;
    if (!ReadKey(m_keyFilePath, &holder.key)) return std::nullopt;

    const size_t cipherSize = sealed->size() - kNonceSize - kTagSize;
    const uint8_t* nonce = sealed->data();
    const uint8_t* cipher = nonce + kNonceSize;
    const uint8_t* tag = cipher + cipherSize;
    std::string clear(cipherSize, '\0');
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, holder.key.data());
    gcm_aes256_set_iv(&ctx, kNonceSize, nonce);
    // Must match what Protect authenticated, byte for byte and before the text, or the tags
    // differ.
    gcm_aes256_update(&ctx, kProtectedPrefix.size(), reinterpret_cast<const uint8_t*>(kProtectedPrefix.data()));
    gcm_aes256_decrypt(&ctx, cipherSize, reinterpret_cast<uint8_t*>(clear.data()), cipher);
    uint8_t expected[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, expected);
    explicit_bzero(&ctx, sizeof(ctx));
    // The tag can be checked only after decryption, so `clear` already holds output here and is
    // wiped on a mismatch, which a different key or a changed value causes. memeql_sec takes the
    // same time wherever the bytes differ.
    if (!memeql_sec(expected, tag, kTagSize)) {
        explicit_bzero(clear.data(), clear.size());
        return std::nullopt;
    }
    return clear;
}

}  // namespace qmesh::platform
