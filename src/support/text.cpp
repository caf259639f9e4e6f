#include "support/text.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace qmesh::support {
namespace {

// iconv descriptors are not thread-safe, so every thread keeps its own pair.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on an invalid or incomplete sequence appends `replacement` and skips one byte.
    std::string Run(std::string_view in, std::string_view replacement) {
        std::string out;
        if (in.empty()) return out;
        // Room for the input and a quarter more (texts here are mostly ASCII; GBK to UTF-8 grows by at most
        // half, the other way never grows), filled from a small buffer: no clearing of room about to be written,
        // no copy to shrink afterwards.
        out.reserve(in.size() + in.size() / 4 + 16);
        char buffer[64 * 1024];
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
        return out;
    }

private:
    iconv_t m_cd;
};

Converter& Decoder() {
    thread_local Converter c("UTF-8", "GB18030");
    return c;
}
Converter& Encoder() {
    thread_local Converter c("GB18030", "UTF-8");
    return c;
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    return Decoder().Run(gbk, "\xEF\xBF\xBD");
}

std::string Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    return Encoder().Run(utf8, "?");
}

std::vector<std::string_view> SplitText(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    if (separator.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // A separator at the very end leaves no empty last part; an empty text still gives one part.
            if (start < text.size() || parts.empty()) parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    return parts;
}

std::vector<std::string> SplitTextCopy(std::string_view text, std::string_view separator) {
    std::vector<std::string> out;
    for (auto part : SplitText(text, separator)) out.emplace_back(part);
    return out;
}

std::string JoinText(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace qmesh::support
