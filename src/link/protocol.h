#pragma once
// Fixed texts of the link protocol (UTF-8 here; GBK on the wire).
#include <array>
#include <string_view>

namespace qmesh::link {

/// Item 1 of every sync envelope.
inline constexpr std::string_view kSyncTag = "<同步消息>";
/// Item 1 of a split-transfer announcement and of each part request.
inline constexpr std::string_view kSplitTransferName = "协议_分包传输";
/// Whole answers that stand for a lapsed login and a missing right.
inline constexpr std::string_view kLoginLostAnswer = "登陆失效";
inline constexpr std::string_view kNoRightAnswer = "无权限";

struct NoticeText {
    std::string_view text;
    int kind;
};
/// The notices the server pushes, with their kinds.
inline constexpr std::array<NoticeText, 5> kNoticeTexts = {{
    {"登陆失效", 1},
    {"无权限", 2},
    {"已到期", 3},
    {"异地登陆", 4},
    {"用户绑定线路变更", 5},
}};

/// Longest wait for one part of a split transfer.
inline constexpr int kSplitPartTimeoutMs = 20000;

}  // namespace qmesh::link
