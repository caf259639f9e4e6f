#pragma once
// What every command returns: its result code, the value it read, and, when there was no answer, why.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "link/reply.h"

namespace qmesh::commands {

/// Result codes every command shares; the others are listed with each command.
inline constexpr int32_t kOk = 1;
inline constexpr int32_t kNoAnswer = -1;  // no answer, or one that is not of the command's shape

/// What a page or qmeshctl shows for a change whose request went out, whose answer was lost and whose effect could
/// not be read back: it may or may not have happened.
inline constexpr std::string_view kUnknownOutcomeText = "结果未知，请查询后再处理";

struct NoValue {};

template <class T = NoValue>
struct [[nodiscard]] Result {
    int32_t code = kNoAnswer;
    T value{};
    link::ReplyStatus status = link::ReplyStatus::NoConnection;  // how the request went
    std::string reason;  // why the code is kNoAnswer: the link's reason, or "no valid answer"

    bool Ok() const { return code == kOk; }
    /// No answer, but the request went out: the server may have carried it out.
    bool MayHaveArrived() const { return code == kNoAnswer && link::RequestMayHaveArrived(status); }

    /// The same request's outcome with another code and value.
    template <class U>
    Result<U> With(int32_t newCode, U newValue) const {
        Result<U> out;
        out.code = newCode;
        out.value = std::move(newValue);
        out.status = status;
        out.reason = newCode == kNoAnswer ? (reason.empty() ? "no valid answer" : reason) : std::string();
        return out;
    }
    /// The same request's outcome with another code and no value.
    Result<NoValue> With(int32_t newCode) const { return With(newCode, NoValue{}); }
};

}  // namespace qmesh::commands
