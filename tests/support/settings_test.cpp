/*
 * Loads settings from text and reads them back, with the environment ahead of the file and the
 * caller's default last. It also checks how host:port strings and hex strings are parsed, and
 * which malformed ones are refused.
 */
#include "support/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qmesh::support;

TEST(Settings, FileValuesEnvironmentOverridesAndDefaults) {
    Settings s;
    std::string error;
    // Mixes a comment line, blanks around one equals sign and none around the others; the blanks
    // must not end up in the value.
    ASSERT_TRUE(s.LoadText("; comment\n[server]\nhost = 10.0.0.1\nport=9000\n[link]\nkey_middle=00\n", &error));
    EXPECT_EQ(s.Get("server", "host", "x"), "10.0.0.1");
    EXPECT_EQ(s.GetInt("server", "port", 8883), 9000);
    EXPECT_EQ(s.GetInt("server", "timeout_ms", 10000), 10000);
    // Set after the text was loaded, so the override has to be looked up when the value is read.
    setenv("QMESH_SERVER_HOST", "127.0.0.2", 1);
    EXPECT_EQ(s.Get("server", "host", "x"), "127.0.0.2");
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests.
    unsetenv("QMESH_SERVER_HOST");
}

TEST(Settings, MalformedInputIsRefusedWithALineNumber) {
    Settings s;
    std::string error;
    EXPECT_FALSE(s.LoadText("[server]\nno equals sign\n", &error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
    EXPECT_FALSE(s.Load("/nonexistent/qmesh.ini", &error));
}

TEST(Settings, HostPortAndHex) {
    std::string host, bytes;
    uint16_t port = 0;
    EXPECT_TRUE(ParseHostPort("127.0.0.1:8883", &host, &port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8883);
    EXPECT_TRUE(ParseHostPort("[::]:8883", &host, &port));
    EXPECT_EQ(host, "::");
    EXPECT_TRUE(ParseHostPort("[2001:db8::1]:0", &host, &port));
    EXPECT_EQ(host, "2001:db8::1");
    EXPECT_EQ(port, 0);
    // An IPv6 address needs its brackets, or the last colon would be ambiguous, and 70000 is above
    // the 65535 a port can hold.
    for (const char* bad : {"127.0.0.1", ":80", "host:", "host:70000", "host:8a", "::1:8883", "[]:80", "[::1:80",
                            "[::1]x:80", "::]:80"})
        EXPECT_FALSE(ParseHostPort(bad, &host, &port)) << bad;
    EXPECT_TRUE(HexToBytes("00aBff", &bytes));
    // The length is given because the first byte is NUL, which would end a C string at once.
    EXPECT_EQ(bytes, std::string("\x00\xab\xff", 3));
    EXPECT_EQ(BytesToHex(bytes), "00abff");
    EXPECT_FALSE(HexToBytes("abc", &bytes));
    EXPECT_FALSE(HexToBytes("zz", &bytes));
}
