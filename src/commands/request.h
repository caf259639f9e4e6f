#pragma once
// Shared by the command modules (not for callers outside src/commands): sending a command as the catalogue
// describes it and reading its answer by the catalogue's answer shape.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "commands/catalogue.h"
#include "commands/result.h"
#include "link/items.h"
#include "link/server_link.h"

namespace qmesh::commands::internal {

/// Sends `arguments` as the command `id`: item 1 is the catalogue name, then the arguments, or one empty item when
/// there are none; with the catalogue's wait, else the link's default wait.
link::Reply SendCommand(link::RequestSender& link, Command id, link::ItemList arguments);

/// The value type each answer shape reads into.
template <AnswerShape shape>
struct ShapeValue;
template <>
struct ShapeValue<AnswerShape::Integer> {
    using Type = NoValue;
};
template <>
struct ShapeValue<AnswerShape::Boolean> {
    using Type = NoValue;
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
using ShapeResult = Result<typename ShapeValue<shape>::Type>;

/// Reads a reply in one shape (`listItems` for List). An answer that is not of the shape gives kNoAnswer.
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

/// Sends command `id` with its arguments (as many as the catalogue says) and reads the answer by its shape.
template <Command id, class... Items>
ShapeResult<Info(id).shape> Call(link::RequestSender& link, Items&&... arguments) {
    static_assert(sizeof...(Items) == static_cast<size_t>(Info(id).arguments), "argument count differs from the catalogue");
    return ReadAnswer<id>(SendCommand(link, id, link::ItemList{link::Bytes(std::forward<Items>(arguments))...}));
}

}  // namespace qmesh::commands::internal
