#pragma once
// What a request gives back: the answer bytes, or why there are none.
#include <cstddef>
#include <string>
#include <string_view>

#include "link/items.h"

namespace qmesh::link {

/// The most one answer may take up once inflated, all its layers together: the envelope, a split answer and a
/// compression frame inside the payload (a line listing) are each inflated within what the layers around it
/// still hold. No real answer comes near it.
inline constexpr size_t kMaxAnswerBytes = 512u << 20;

/// How a request ended.
enum class ReplyStatus {
    Answered,        // the server answered; `bytes` is the answer (possibly empty)
    NoConnection,    // no connection could be made; nothing was sent
    TimedOut,        // sent, but no answer within the wait
    ConnectionLost,  // sent, but the connection closed (or was closed) before the answer
    Unreadable,      // an answer came but did not open (envelope, split transfer or frame)
    TooLarge,        // an answer came but is beyond the client's limits (inflated size, parts of a split answer)
    LoginLapsed,     // the login lapsed and the one silent re-login did not restore it
    NoRight,         // the server answered "无权限"
};

/// True for the statuses after which the request may have reached the server although no answer came back.
constexpr bool RequestMayHaveArrived(ReplyStatus status) {
    return status == ReplyStatus::TimedOut || status == ReplyStatus::ConnectionLost ||
           status == ReplyStatus::Unreadable || status == ReplyStatus::TooLarge;
}

/// The reply to one request.
struct Reply {
    ReplyStatus status = ReplyStatus::NoConnection;
    Bytes bytes;         // the answer; empty unless Answered
    int waitMs = 0;      // the wait that applied (for a split answer's time limit: the time it took)
    std::string detail;  // more about a failure where the link knows it (the connect error, the limit reached)

    bool Answered() const { return status == ReplyStatus::Answered; }
    /// True when the request may have reached the server although no answer came back.
    bool MayHaveArrived() const { return RequestMayHaveArrived(status); }
};

/// A short English reason for a failed reply, for logs and qmeshctl ("timed out after 10 s",
/// "no connection: Connection refused", "the split answer has more than 65536 parts"); empty for an answered one.
std::string DescribeReply(const Reply& reply);

/// An activity-log line with the reason its request had no answer after it: "连接服务器失败！ (timed out after 10 s)".
/// `line` alone when `reason` is empty (the request was answered), so a command's reason can be passed whatever its
/// code.
inline std::string WithReason(std::string line, std::string_view reason) {
    if (reason.empty()) return line;
    return line.append(" (").append(reason).append(")");
}

}  // namespace qmesh::link
