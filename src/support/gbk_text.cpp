// GBK <-> UTF-8. iconv (GB18030) defines the conversion; two tables taken from iconv itself at first use convert
// ASCII and the two-byte characters, which are nearly all the text there is, several times faster. Whatever the
// tables do not hold (four-byte GB18030 sequences, characters outside the BMP, invalid bytes) goes to iconv in a
// stretch that ends where every decoder is at a character boundary, so the result is always what iconv alone gives.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/text.h"

namespace qmesh::support {
namespace {

constexpr std::string_view kDecodeReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEncodeReplacement = "?";

// iconv descriptors are not thread-safe, so every thread keeps its own pair.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Appends the conversion of `in` to `out`; on an invalid or incomplete sequence appends `replacement` and
    // skips one byte.
    void Run(std::string_view in, std::string_view replacement, std::string& out) {
        if (in.empty()) return;
        char buffer[16 * 1024];
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (srcLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            const size_t rc = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
            // EILSEQ or EINVAL: mark the byte and go on after it
            out.append(replacement);
            ++src;
            --srcLeft;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t m_cd;
};

void DecodeWithIconv(std::string_view gbk, std::string& out) {
    thread_local Converter decoder("UTF-8", "GB18030");
    decoder.Run(gbk, kDecodeReplacement, out);
}

void EncodeWithIconv(std::string_view utf8, std::string& out) {
    thread_local Converter encoder("GB18030", "UTF-8");
    encoder.Run(utf8, kEncodeReplacement, out);
}

constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrails = kTrailLast - kTrailFirst + 1;
constexpr size_t kPairs = (kLeadLast - kLeadFirst + 1) * kTrails;

size_t PairIndex(unsigned lead, unsigned trail) { return (lead - kLeadFirst) * kTrails + (trail - kTrailFirst); }

void PutUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else {
        const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    }
}

// A well-formed UTF-8 sequence of one, two or three bytes at the start of `s`: its code point and length; length 0
// for anything else (four-byte sequences included, which the tables do not hold).
struct Utf8Char {
    char32_t cp = 0;
    size_t length = 0;
};
Utf8Char ReadUtf8(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto follows = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    if (b0 >= 0xC2 && b0 <= 0xDF && follows(1)) return {((b0 & 0x1Fu) << 6) | (byte(1) & 0x3Fu), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF && follows(1) && follows(2)) {
        const char32_t cp = ((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};  // no overlong form, no surrogate
    }
    return {};
}

// The pieces of `text` between '\n' bytes.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What iconv makes of every ASCII byte and every two-byte GBK sequence, and which GBK sequence it gives for every
// character of the BMP: each case is converted once, all in one call per direction, with '\n' between the cases
// ('\n' stands for itself in both encodings and is part of no multi-byte sequence). A case iconv does not
// convert as one whole character is left out of the tables, and so left to iconv.
struct Tables {
    bool usable = false;           // iconv takes every ASCII byte as itself, both ways (glibc does)
    std::vector<uint16_t> decode;  // code point of each two-byte sequence; 0: not in the table
    std::vector<uint16_t> encode;  // two-byte sequence (lead << 8 | trail) of each code point; 0: none

    Tables() : decode(kPairs, 0), encode(0x10000, 0) {
        std::string ascii;
        for (unsigned b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
        std::string decoded, encoded;
        DecodeWithIconv(ascii, decoded);
        EncodeWithIconv(ascii, encoded);
        if (decoded != ascii || encoded != ascii) return;  // an iconv this odd does all the work itself

        std::string pairs;
        pairs.reserve(kPairs * 3);
        for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
            for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
                pairs += static_cast<char>(lead);
                pairs += static_cast<char>(trail);
                pairs += '\n';
            }
        }
        decoded.clear();
        DecodeWithIconv(pairs, decoded);
        const auto decodedPairs = Lines(decoded);
        if (decodedPairs.size() == kPairs + 1) {  // the last '\n' leaves an empty piece
            for (size_t i = 0; i < kPairs; ++i) {
                const Utf8Char c = decodedPairs[i].empty() ? Utf8Char{} : ReadUtf8(decodedPairs[i]);
                if (c.length == decodedPairs[i].size() && c.cp >= 0x80 && c.cp != 0xFFFD)
                    decode[i] = static_cast<uint16_t>(c.cp);
            }
        }

        std::string characters;
        std::vector<char32_t> points;
        for (char32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            PutUtf8(characters, cp);
            characters += '\n';
            points.push_back(cp);
        }
        encoded.clear();
        EncodeWithIconv(characters, encoded);
        const auto encodedPoints = Lines(encoded);
        if (encodedPoints.size() == points.size() + 1) {
            for (size_t i = 0; i < points.size(); ++i) {
                const std::string_view gbk = encodedPoints[i];
                if (gbk.size() != 2) continue;
                const auto lead = static_cast<unsigned char>(gbk[0]), trail = static_cast<unsigned char>(gbk[1]);
                if (lead < kLeadFirst || lead > kLeadLast || trail < kTrailFirst || trail > kTrailLast) continue;
                encode[points[i]] = static_cast<uint16_t>(lead << 8 | trail);
            }
        }
        usable = true;
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

// Bytes below 0x30 are part of no GB18030 multi-byte sequence, and bytes below 0x80 of no UTF-8 one: a decoder
// is at a character boundary before each of them, whatever came before.
size_t NextGbkBoundary(std::string_view s, size_t from) {
    while (from < s.size() && static_cast<unsigned char>(s[from]) >= 0x30) ++from;
    return from;
}
size_t NextUtf8Boundary(std::string_view s, size_t from) {
    while (from < s.size() && static_cast<unsigned char>(s[from]) >= 0x80) ++from;
    return from;
}

// The length of the run of bytes below 0x80 from `from`, eight at a time where it can.
size_t AsciiRun(std::string_view s, size_t from) {
    size_t at = from;
    while (at + 8 <= s.size()) {
        uint64_t word;
        std::memcpy(&word, s.data() + at, 8);
        if (word & 0x8080808080808080ull) break;
        at += 8;
    }
    while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
    return at - from;
}

bool IsAscii(std::string_view s) { return AsciiRun(s, 0) == s.size(); }

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    const Tables& tables = GetTables();
    std::string out;
    // Room for the input and a quarter more (texts here are mostly ASCII; GBK to UTF-8 grows by at most half).
    out.reserve(gbk.size() + gbk.size() / 4 + 16);
    if (!tables.usable) {
        DecodeWithIconv(gbk, out);
        return out;
    }
    size_t at = 0;
    while (at < gbk.size()) {
        const auto b = static_cast<unsigned char>(gbk[at]);
        if (b < 0x80) {
            const size_t run = AsciiRun(gbk, at);
            out.append(gbk.substr(at, run));
            at += run;
            continue;
        }
        if (b >= kLeadFirst && b <= kLeadLast && at + 1 < gbk.size()) {
            const auto trail = static_cast<unsigned char>(gbk[at + 1]);
            if (trail >= kTrailFirst && trail <= kTrailLast) {
                if (const uint16_t cp = tables.decode[PairIndex(b, trail)]) {
                    PutUtf8(out, cp);
                    at += 2;
                    continue;
                }
            }
        }
        const size_t stop = NextGbkBoundary(gbk, at + 1);
        DecodeWithIconv(gbk.substr(at, stop - at), out);
        at = stop;
    }
    return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    const Tables& tables = GetTables();
    std::string out;
    out.reserve(utf8.size() + 16);  // what the tables hold is never longer in GBK than in UTF-8
    if (!tables.usable) {
        EncodeWithIconv(utf8, out);
        return out;
    }
    size_t at = 0;
    while (at < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[at]);
        if (b < 0x80) {
            const size_t run = AsciiRun(utf8, at);
            out.append(utf8.substr(at, run));
            at += run;
            continue;
        }
        const Utf8Char c = ReadUtf8(utf8.substr(at));
        if (c.length > 1) {
            if (const uint16_t pair = tables.encode[c.cp]) {
                const char bytes[2] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
                out.append(bytes, 2);
                at += c.length;
                continue;
            }
        }
        const size_t stop = NextUtf8Boundary(utf8, at + 1);
        EncodeWithIconv(utf8.substr(at, stop - at), out);
        at = stop;
    }
    return out;
}

}  // namespace qmesh::support
