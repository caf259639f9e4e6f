#pragma once
// Command results as the text builders receive them, for tables of cases.
#include <cstdint>
#include <utility>

#include "commands/result.h"

namespace qmesh::testing {

/// The server answered `code` (any number, listed in the command's codes or not).
template <class Code, class T = commands::NoValue>
commands::Result<Code, T> AnsweredWith(int32_t code, T value = {}) {
    commands::Result<Code, T> result;
    result.status = link::ReplyStatus::Answered;
    result.code = static_cast<Code>(code);
    result.value = std::move(value);
    return result;
}

/// No answer came: NoConnection (nothing went out) unless another status is given.
template <class Code, class T = commands::NoValue>
commands::Result<Code, T> NotAnswered(link::ReplyStatus status = link::ReplyStatus::NoConnection) {
    commands::Result<Code, T> result;
    result.status = status;
    result.reason = "no connection";
    return result;
}

}  // namespace qmesh::testing
