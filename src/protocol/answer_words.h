#pragma once
// Fixed texts and bytes inside command answers (UTF-8 texts here; GBK on the wire).
#include <string_view>

namespace qmesh::protocol {

/// "通讯_获取服务器数组": the inflated answer is this tag, the server listing and the server clock, joined by the
/// separator.
inline constexpr std::string_view kServerArrayTag = "返回数据";
inline constexpr std::string_view kServerArraySeparator = "&分割分割分割&";

/// "通讯_生成余额卡密": item 1 of the answer.
inline constexpr std::string_view kVoucherAnswerTag = "生成卡密返回";

/// "通讯_查询提货码": the whole answer for a code that does not exist.
inline constexpr std::string_view kNoSuchCodeAnswer{"\x01\x02\x01\x01", 4};
/// "通讯_枚举所有提货码": the whole answer when there are no codes.
inline constexpr std::string_view kNoCodesAnswer{"\x01\x01\x02", 3};

}  // namespace qmesh::protocol
