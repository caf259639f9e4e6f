#pragma once
// Text helpers: the GBK edge of the program and the one split rule every text format uses.
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::support {

/// Decodes GBK (read as GB18030, a lossless superset) into UTF-8. A byte sequence that is not valid
/// becomes U+FFFD per offending byte, so nothing is dropped silently.
std::string GbkToUtf8(std::string_view gbk);

/// Encodes UTF-8 as GB18030, which equals GBK for every character GBK has. Invalid UTF-8 bytes become '?'.
std::string Utf8ToGbk(std::string_view utf8);

/// Cuts `text` at each occurrence of `separator`, left to right. Empty parts between separators or before
/// the first count; a separator at the very end yields no empty last part; an empty text gives one empty
/// part. The views point into `text`.
std::vector<std::string_view> SplitText(std::string_view text, std::string_view separator);

/// SplitText, with owning parts.
std::vector<std::string> SplitTextCopy(std::string_view text, std::string_view separator);

/// Joins parts with the separator between them.
std::string JoinText(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace qmesh::support
