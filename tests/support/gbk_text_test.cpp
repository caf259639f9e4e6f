// The table-driven GBK conversion against iconv run over the whole text, the way the conversion was defined before
// the tables: GB18030 both ways, an invalid or incomplete sequence marked per byte (U+FFFD decoding, '?' encoding).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>
#include <string>

#include "support/text.h"

using namespace qmesh::support;

namespace {

// Converts with iconv one bufferful at a time and handles errors itself, so a bad byte costs one
// replacement and the text after it is still read. An empty input never enters the loop and gives
// an empty string.
std::string IconvAlone(const char* to, const char* from, std::string_view in, std::string_view replacement) {
    iconv_t cd = iconv_open(to, from);
    std::string out;
    // iconv takes a non-const source pointer, though it only moves the pointer and leaves the
    // bytes as they are.
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char buffer[256];
        char* dst = buffer;
        size_t room = sizeof buffer;
        const size_t rc = iconv(cd, &src, &left, &dst, &room);
        // What was converted before an error is in the buffer already and must be kept: for
        // "ab\xB5" this appends "ab" before the lone lead byte is marked.
        out.append(buffer, static_cast<size_t>(dst - buffer));
        // errno counts only when iconv returned -1. E2BIG just means the buffer is full: src and
        // left have moved on, so the next round takes up the rest with an empty buffer.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // An invalid or incomplete sequence leaves src at its first byte. Only that byte is
        // replaced and the next one is tried afresh, so 81 30 81 23 gives U+FFFD, "0", U+FFFD,
        // "#".
        out.append(replacement);
        ++src;
        --left;
        // Null buffers put the descriptor back in its initial state, so nothing of the broken
        // sequence carries over into the next call.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

std::string ReferenceGbkToUtf8(std::string_view gbk) { return IconvAlone("UTF-8", "GB18030", gbk, "\xEF\xBF\xBD"); }
std::string ReferenceUtf8ToGbk(std::string_view utf8) { return IconvAlone("GB18030", "UTF-8", utf8, "?"); }

std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned, or those from 0x80 up could give a negative index. 0xB5
    // becomes "B5 ".
    for (unsigned char b : bytes) out += std::string{digits[b >> 4], digits[b & 15], ' '};
    return out;
}

// Encodes by the size of the code point alone and does not refuse surrogates: U+D800 gives ED A0
// 80, which the encoding test wants as invalid input.
std::string Utf8Of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+767B gives E7 99 BB.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

TEST(GbkTables, NamedCasesConvertAsIconvDoes) {
    struct Case {
        const char* what;
        std::string gbk;
        std::string utf8;
    };
    // Some literals are split in two because a hex escape takes in every hex digit after it: a "0"
    // or an "a" right behind \xBD or \x80 would become part of that escape.
    const Case decoding[] = {
        {"ASCII and a two-byte character", "ab\xB5\xC7 c", "ab登 c"},
        {"a four-byte sequence", "x\x81\x30\x81\x30y", "x\xC2\x80y"},
        {"a lone lead byte before a space", "a\x81 b", "a\xEF\xBF\xBD b"},
        {"a lead byte at the end", "ab\xB5", "ab\xEF\xBF\xBD"},
        {"a lead byte before a byte that cannot follow it", "\xB5\x7F", "\xEF\xBF\xBD\x7F"},
        {"0x80 and 0xFF alone", "\x80\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a four-byte sequence cut short", "\x81\x30\x81#",
         "\xEF\xBF\xBD"
         "0\xEF\xBF\xBD#"},
    };
    for (const Case& c : decoding) {
        // The expected text is held against iconv first, so a failure tells whether the table of
        // cases or the conversion under test is off.
        EXPECT_EQ(ReferenceGbkToUtf8(c.gbk), c.utf8) << c.what << " (the reference itself)";
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.what;
    }
    const Case encoding[] = {
        {"ASCII and a two-byte character", "ab\xB5\xC7 c", "ab登 c"},
        {"a character outside GBK: four bytes", "\x94\x39\xFC\x36", "\xF0\x9F\x98\x80"},
        {"U+0080: four bytes", "\x81\x30\x81\x30", "\xC2\x80"},
        {"an overlong form", "??a",
         "\xC0\x80"
         "a"},
        {"a surrogate", "???", "\xED\xA0\x80"},
        {"a lone continuation byte", "x?y", "x\x80y"},
        {"a sequence cut short", "??", "\xE4\xB8"},
    };
    for (const Case& c : encoding) {
        EXPECT_EQ(ReferenceUtf8ToGbk(c.utf8), c.gbk) << c.what << " (the reference itself)";
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.what;
    }
}

TEST(GbkTables, EveryByteAndPairDecodesAsIconvDoes) {
    for (unsigned first = 0; first < 256; ++first) {
        // The braces make a string of exactly one byte, also for 0, which gives a NUL and not an
        // empty string.
        const std::string alone{static_cast<char>(first)};
        ASSERT_EQ(GbkToUtf8(alone), ReferenceGbkToUtf8(alone)) << Hex(alone);
        for (unsigned second = 0; second < 256; ++second) {
            // Between ASCII letters too, so that the bytes around each pair do their part.
            const std::string pair{static_cast<char>(first), static_cast<char>(second)};
            ASSERT_EQ(GbkToUtf8(pair), ReferenceGbkToUtf8(pair)) << Hex(pair);
            // The "z" is 0x7A, which can be the second byte of a GBK character, so a pair ending
            // in a lead byte may join with it.
            const std::string framed = "a" + pair + "z";
            ASSERT_EQ(GbkToUtf8(framed), ReferenceGbkToUtf8(framed)) << Hex(framed);
        }
    }
}

TEST(GbkTables, EveryCharacterEncodesAsIconvDoesAndRoundTripsAlike) {
    // Takes every code point of the BMP, then every 97th above it, which still tries some 10,800
    // of the supplementary ones.
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 97) {
        const std::string utf8 = "a" + Utf8Of(cp) + "z";  // surrogates too: their UTF-8 form is invalid
        const std::string gbk = Utf8ToGbk(utf8);
        ASSERT_EQ(gbk, ReferenceUtf8ToGbk(utf8)) << "U+" << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(GbkToUtf8(gbk), ReferenceGbkToUtf8(gbk)) << "U+" << std::hex << static_cast<uint32_t>(cp);
    }
    // Every two-byte GBK character comes back as itself, exactly as often as through iconv alone.
    int same = 0, referenceSame = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            same += Utf8ToGbk(GbkToUtf8(pair)) == pair;
            referenceSame += ReferenceUtf8ToGbk(ReferenceGbkToUtf8(pair)) == pair;
        }
    }
    EXPECT_EQ(same, referenceSame);
    // Without a lower bound, two counts of zero would pass as equal.
    EXPECT_GT(same, 21000);  // GBK's 21,886 characters, less the few that GB18030 moved
}

TEST(GbkTables, RandomTextsConvertAsIconvDoes) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Whole characters of either encoding mixed with bytes that start, continue or break sequences.
    const std::string bytes("\x81\x30\x39\x40\x7E\x7F\x80\xA1\xB5\xC7\xFE\xFF\xC2\xE4\xB8\xED\xF0\x9F a#&_\0", 25);
    const auto piece = [&]() -> std::string {
        switch (random() % 5) {
            case 0:
                return std::string(1, bytes[random() % bytes.size()]);
            case 1:  // a CJK character or another one of the BMP
                // The ranges end at U+9FFF and U+D7FF, so this branch never makes a surrogate.
                return Utf8Of(random() % 2 ? 0x4E00 + random() % 0x5200 : 0x80 + random() % 0xD780);
            case 2:
                return Utf8Of(0x10000 + random() % 0x100000);
            case 3:  // a two-byte GBK sequence, valid or not
                // The lead runs from 0x81 to 0xFE and the second byte from 0x30 to 0xFF. A second
                // byte of 0x30 to 0x39 starts a four-byte sequence that the next piece may
                // complete or break.
                return {static_cast<char>(0x81 + random() % 126), static_cast<char>(0x30 + random() % 0xD0)};
            default:
                return "ab";
        }
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Joins 0 to 11 pieces. The same text then goes both ways, so each direction also meets
        // pieces made for the other encoding.
        for (size_t k = random() % 12; k > 0; --k) text += piece();
        ASSERT_EQ(GbkToUtf8(text), ReferenceGbkToUtf8(text)) << Hex(text);
        ASSERT_EQ(Utf8ToGbk(text), ReferenceUtf8ToGbk(text)) << Hex(text);
    }
}

}  // namespace
