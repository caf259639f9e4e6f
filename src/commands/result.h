#pragma once
// What every command returns: how the request went, the server's verdict, and the value it read.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "link/reply.h"
#include "protocol/result_codes.h"

namespace qmesh::commands {

/// What a page or qmeshctl shows for a change whose request went out, whose answer was lost and whose effect could
/// not be read back: it may or may not have happened.
inline constexpr std::string_view kUnknownOutcomeText = "结果未知，请查询后再处理";

struct NoValue {};

/// The outcome of one command. The transport (`status`) and the server's verdict (`code`, one of the command's
/// result codes) are apart: `code` means something only when the command was answered, and no code stands for "no
/// answer".
template <class Code, class T = NoValue>
struct [[nodiscard]] Result {
    link::ReplyStatus status = link::ReplyStatus::NoConnection;  // Answered: an answer of the command's shape came
    Code code{};                                                 // the server's verdict, when Answered()
    T value{};
    std::string reason;  // why there is no answer: the link's reason, or what was wrong with the answer

    bool Answered() const { return status == link::ReplyStatus::Answered; }
    /// Answered with one of the command's success codes.
    bool Ok() const { return Answered() && protocol::Succeeded(code); }
    /// Answered with `verdict`.
    bool Is(Code verdict) const { return Answered() && code == verdict; }
    /// No answer, but the request went out: the server may have carried it out.
    bool MayHaveArrived() const { return !Answered() && link::RequestMayHaveArrived(status); }
    /// The verdict as the number the server sent (for logs and JSON).
    int32_t Number() const { return static_cast<int32_t>(code); }

    /// The same request's outcome with another verdict and value.
    template <class C, class U>
    Result<C, U> With(C newCode, U newValue) const {
        Result<C, U> out;
        out.status = status;
        out.code = newCode;
        out.value = std::move(newValue);
        out.reason = reason;
        return out;
    }
    /// The same request's outcome with another verdict and no value.
    template <class C>
    Result<C> With(C newCode) const {
        return With(newCode, NoValue{});
    }
    /// The same request, whose answer came but is not what the command answers: no answer, for `why`.
    template <class C, class U = NoValue>
    Result<C, U> Unreadable(std::string why) const {
        Result<C, U> out;
        out.status = Answered() ? link::ReplyStatus::Unreadable : status;
        out.reason = Answered() ? std::move(why) : reason;
        return out;
    }
};

/// The result of a command answering data without a code of its own.
template <class T>
using DataResult = Result<protocol::Returned, T>;

}  // namespace qmesh::commands
