#pragma once
// Fixed texts of the link protocol (UTF-8 here; GBK on the wire), shared by the console, qmeshctl and
// qmesh-central.
#include <array>
#include <string_view>

namespace qmesh::protocol {

/// Item 1 of every sync envelope.
inline constexpr std::string_view kSyncTag = "<同步消息>";
/// Item 1 of a split-transfer announcement and of each part request.
inline constexpr std::string_view kSplitTransferName = "协议_分包传输";
/// Whole answers that stand for a lapsed login and a missing right.
inline constexpr std::string_view kLoginLostAnswer = "登陆失效";
inline constexpr std::string_view kNoRightAnswer = "无权限";

/// Kinds of server notice.
enum class NoticeKind { LoginLost = 1, NoRight = 2, Expired = 3, LoggedInElsewhere = 4, BoundLinesChanged = 5 };

struct NoticeText {
    std::string_view text;
    NoticeKind kind;
};
/// The notices the server pushes, with their kinds.
inline constexpr std::array<NoticeText, 5> kNoticeTexts = {{
    {"登陆失效", NoticeKind::LoginLost},
    {"无权限", NoticeKind::NoRight},
    {"已到期", NoticeKind::Expired},
    {"异地登陆", NoticeKind::LoggedInElsewhere},
    {"用户绑定线路变更", NoticeKind::BoundLinesChanged},
}};

/// The text of a notice kind.
constexpr std::string_view NoticeTextOf(NoticeKind kind) {
    for (const auto& notice : kNoticeTexts)
        if (notice.kind == kind) return notice.text;
    return {};
}

/// Longest wait for one part of a split transfer.
inline constexpr int kSplitPartTimeoutMs = 20000;

}  // namespace qmesh::protocol
