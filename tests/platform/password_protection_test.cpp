/*
 * Checks that PasswordProtector turns a password into prefixed text and back with a key kept in a
 * file. The fixture gives each test a path in a directory that does not exist yet, so the first
 * Protect has to create both the folder and the key. Unprotect has three outcomes: the password,
 * text without the prefix returned as it is, or nullopt for a value that is damaged or was made
 * with another key.
 */
#include "platform/password_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace qmesh::platform;
namespace fs = std::filesystem;

namespace {

class PasswordProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("qmesh-protect-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string KeyPath(const char* name = "protect.key") const { return (m_dir / "conf" / name).string(); }

    fs::path m_dir;
};

}  // namespace

TEST_F(PasswordProtectionTest, RoundTripWithoutClearText) {
    PasswordProtector protector(KeyPath());
    for (std::string clear : {std::string(""), std::string("s3cret-pass"), std::string("密码 with 中文")}) {
        std::optional<std::string> stored = protector.Protect(clear);
        ASSERT_TRUE(stored) << clear;
        EXPECT_TRUE(IsProtectedText(*stored));
        // An empty string is found at position 0 of any text, so the check would fail for the
        // empty password.
        if (!clear.empty()) {
            EXPECT_EQ(stored->find(clear), std::string::npos);
        }
        EXPECT_EQ(protector.Unprotect(*stored), clear);
    }
    // A fresh nonce each time: the same password never gives the same text.
    EXPECT_NE(protector.Protect("same"), protector.Protect("same"));
}

TEST_F(PasswordProtectionTest, KeyFileIsPrivateAndReused) {
    PasswordProtector protector(KeyPath());
    std::optional<std::string> stored = protector.Protect("pw");
    ASSERT_TRUE(stored);
    struct stat st {};
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(KeyPath()), 32u);
    EXPECT_EQ(PasswordProtector(KeyPath()).Unprotect(*stored), "pw");  // a later start reads the same key
}

TEST_F(PasswordProtectionTest, ClearTextOfOlderFilesPassesUnchanged) {
    PasswordProtector protector(KeyPath());
    EXPECT_EQ(protector.Unprotect("old-clear-password"), "old-clear-password");
    EXPECT_FALSE(fs::exists(KeyPath()));  // reading never creates a key
}

TEST_F(PasswordProtectionTest, AlteredOrForeignValuesAreRefused) {
    PasswordProtector protector(KeyPath());
    std::string stored = protector.Protect("secret").value();
    const size_t body = kProtectedPrefix.size();

    std::string flipped = stored;
    // Writes 'B' where an 'A' already stands, so the character changes whatever the random value
    // holds.
    flipped[body + 20] = flipped[body + 20] == 'A' ? 'B' : 'A';
    std::string otherKey = PasswordProtector(KeyPath("other.key")).Protect("secret").value();
    const std::string cases[] = {
        flipped,
        stored.substr(0, stored.size() - 4),     // tag cut short
        std::string(kProtectedPrefix) + "AAAA",  // shorter than nonce and tag
        std::string(kProtectedPrefix) + "not base64 at all",
        std::string(kProtectedPrefix),
        otherKey,
    };
    for (const std::string& bad : cases) EXPECT_EQ(protector.Unprotect(bad), std::nullopt) << bad;

    fs::remove(KeyPath());
    // The same protector made this value above, so the refusal shows that the key is read from the
    // file again and not kept in the object.
    EXPECT_EQ(protector.Unprotect(stored), std::nullopt);  // key gone
}

TEST_F(PasswordProtectionTest, DamagedKeyFileIsNeitherUsedNorReplaced) {
    fs::create_directories(fs::path(KeyPath()).parent_path());
    // The temporary stream is flushed and closed at the end of the statement, before the protector
    // looks at the file.
    std::ofstream(KeyPath()) << "short";
    PasswordProtector protector(KeyPath());
    EXPECT_EQ(protector.Protect("pw"), std::nullopt);
    // Still the 5 bytes of "short": a new key in its place could not open values stored under the
    // old one.
    EXPECT_EQ(fs::file_size(KeyPath()), 5u);
}

TEST_F(PasswordProtectionTest, DefaultKeyPathHonoursTheEnvironment) {
    // This variable names the key file itself, whereas XDG_CONFIG_HOME names a directory to which
    // qmesh/protect.key is added.
    setenv("QMESH_KEY_FILE", "/tmp/x/key.bin", 1);
    EXPECT_EQ(DefaultProtectionKeyPath(), "/tmp/x/key.bin");
    unsetenv("QMESH_KEY_FILE");
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(DefaultProtectionKeyPath(), "/tmp/cfg/qmesh/protect.key");
}
