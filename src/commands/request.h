#pragma once
// Shared by the command modules (not for callers outside src/commands): sending a request record as its command
// and reading the answer as the command's answer record.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "commands/result.h"
#include "link/server_link.h"
#include "protocol/answer_codec.h"
#include "protocol/catalogue.h"
#include "protocol/request_codec.h"

namespace qmesh::commands::internal {

using protocol::Command;
using protocol::Info;
using protocol::Returned;

/// Sends a request as its command, with the catalogue's wait, else the link's default wait.
template <class Record>
link::Reply Send(link::RequestSender& link, const Record& request) {
    return link.SendRequest(protocol::EncodeRequest(request), Info(protocol::kCommandOf<Record>).waitMs);
}

/// The outcome of a reply that carries no record: the link's reason, or, for an answer that is not the command's,
/// what was wrong with it (Unreadable, or TooLarge for a compressed answer past the limit).
template <class T>
DataResult<T> NoRecord(const link::Reply& reply, const protocol::AnswerFault& fault = {}) {
    DataResult<T> out;
    out.status = reply.status;
    out.reason = link::DescribeReply(reply);
    if (reply.Answered()) {
        out.status = fault.tooLarge ? link::ReplyStatus::TooLarge : link::ReplyStatus::Unreadable;
        out.reason = fault.reason;
    }
    return out;
}

/// Reads a reply as command `id`'s answer record (protocol::DecodeAnswer): answered with the record, or no answer
/// with the reason.
template <Command id>
DataResult<protocol::Answer<id>> ReadAnswer(const link::Reply& reply) {
    using Record = protocol::Answer<id>;
    if (!reply.Answered()) return NoRecord<Record>(reply);
    // A frame inside the answer is held while it inflates: both count against the answer's one limit.
    const size_t room = link::kMaxAnswerBytes - std::min(reply.bytes.size(), link::kMaxAnswerBytes);
    auto decoded = protocol::DecodeAnswer<id>(reply.bytes, room);
    if (!decoded.Ok()) return NoRecord<Record>(reply, decoded.fault);
    DataResult<Record> out;
    out.status = reply.status;
    out.code = Returned::Yes;
    out.value = std::move(*decoded.record);
    return out;
}

/// Sends a request and reads the answer as its command's answer record.
template <class Record>
auto Call(link::RequestSender& link, const Record& request) {
    return ReadAnswer<protocol::kCommandOf<Record>>(Send(link, request));
}

/// An answer that is the command's result code (an integer or boolean answer) as its verdict.
template <class Code>
Result<Code> AsVerdict(const DataResult<Code>& answer) {
    return answer.With(answer.value);
}

}  // namespace qmesh::commands::internal
