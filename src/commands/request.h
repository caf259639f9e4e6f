#pragma once
// Shared by the command modules (not for callers outside src/commands): sending a request record as its command
// and reading the answer by the catalogue's answer shape.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "commands/result.h"
#include "link/items.h"
#include "link/server_link.h"
#include "protocol/catalogue.h"
#include "protocol/request_codec.h"

namespace qmesh::commands::internal {

using protocol::AnswerShape;
using protocol::Command;
using protocol::Info;
using protocol::Returned;

/// Sends a request as its command, with the catalogue's wait, else the link's default wait.
template <class Record>
link::Reply Send(link::RequestSender& link, const Record& request) {
    return link.SendRequest(protocol::EncodeRequest(request), Info(protocol::kCommandOf<Record>).waitMs);
}

/// The value each answer shape reads into.
template <AnswerShape shape>
struct ShapeValue;
template <>
struct ShapeValue<AnswerShape::Integer> {
    using Type = int32_t;
};
template <>
struct ShapeValue<AnswerShape::Boolean> {
    using Type = bool;
};
template <>
struct ShapeValue<AnswerShape::Real> {
    using Type = double;
};
template <>
struct ShapeValue<AnswerShape::List> {
    using Type = link::ItemList;
};
template <>
struct ShapeValue<AnswerShape::Raw> {
    using Type = link::Bytes;
};
template <>
struct ShapeValue<AnswerShape::Compressed> {
    using Type = link::Bytes;
};
template <>
struct ShapeValue<AnswerShape::DateTime> {
    using Type = double;
};

template <AnswerShape shape>
using ShapeResult = DataResult<typename ShapeValue<shape>::Type>;

/// Reads a reply in one shape (`listItems` for List). An answer that is not of the shape (an empty one included)
/// is no answer: Unreadable, with the reason.
ShapeResult<AnswerShape::Integer> ReadInteger(link::Reply reply);
ShapeResult<AnswerShape::Boolean> ReadBoolean(link::Reply reply);
ShapeResult<AnswerShape::Real> ReadReal(link::Reply reply);
ShapeResult<AnswerShape::List> ReadList(link::Reply reply, int listItems);
ShapeResult<AnswerShape::Raw> ReadRaw(link::Reply reply);
ShapeResult<AnswerShape::Compressed> ReadCompressed(link::Reply reply);
ShapeResult<AnswerShape::DateTime> ReadDateTime(link::Reply reply);

/// Reads a reply by the shape the catalogue gives command `id`.
template <Command id>
ShapeResult<Info(id).shape> ReadAnswer(link::Reply reply) {
    constexpr AnswerShape shape = Info(id).shape;
    if constexpr (shape == AnswerShape::Integer) return ReadInteger(std::move(reply));
    if constexpr (shape == AnswerShape::Boolean) return ReadBoolean(std::move(reply));
    if constexpr (shape == AnswerShape::Real) return ReadReal(std::move(reply));
    if constexpr (shape == AnswerShape::List) return ReadList(std::move(reply), Info(id).listItems);
    if constexpr (shape == AnswerShape::Raw) return ReadRaw(std::move(reply));
    if constexpr (shape == AnswerShape::Compressed) return ReadCompressed(std::move(reply));
    if constexpr (shape == AnswerShape::DateTime) return ReadDateTime(std::move(reply));
}

/// Sends a request and reads the answer by its command's shape.
template <class Record>
auto Call(link::RequestSender& link, const Record& request) {
    return ReadAnswer<protocol::kCommandOf<Record>>(Send(link, request));
}

/// An integer answer as the command's result code.
template <class Code>
Result<Code> AsCode(const ShapeResult<AnswerShape::Integer>& answer) {
    return answer.With(static_cast<Code>(answer.value));
}

/// A boolean answer as accepted or refused.
inline Result<protocol::Acceptance> AsAcceptance(const ShapeResult<AnswerShape::Boolean>& answer) {
    return answer.With(answer.value ? protocol::Acceptance::Accepted : protocol::Acceptance::Refused);
}

}  // namespace qmesh::commands::internal
