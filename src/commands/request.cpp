#include "commands/request.h"

#include <algorithm>

#include "link/frames.h"

namespace qmesh::commands::internal {
namespace {

// The outcome of a reply before its bytes are read: the link's reason unless it was answered.
template <class T>
DataResult<T> Outcome(const link::Reply& reply) {
    DataResult<T> out;
    out.status = reply.status;
    out.reason = reply.Answered() ? std::string() : link::DescribeReply(reply);
    return out;
}

template <class T>
DataResult<T> Read(const link::Reply& reply, T value) {
    return Outcome<T>(reply).With(Returned::Yes, std::move(value));
}

// An answer that came but is not of the command's shape.
template <class T>
DataResult<T> NotOfShape(const link::Reply& reply, const char* why) {
    return Outcome<T>(reply).template Unreadable<Returned, T>(why);
}

constexpr const char* kEmptyAnswer = "an empty answer";

}  // namespace

ShapeResult<AnswerShape::Integer> ReadInteger(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return NotOfShape<int32_t>(reply, kEmptyAnswer);
    return Read(reply, link::ItemInt(reply.bytes));
}

ShapeResult<AnswerShape::Boolean> ReadBoolean(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return NotOfShape<bool>(reply, kEmptyAnswer);
    return Read(reply, link::ItemBool(reply.bytes));
}

ShapeResult<AnswerShape::Real> ReadReal(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return NotOfShape<double>(reply, kEmptyAnswer);
    return Read(reply, link::ItemReal(reply.bytes));
}

ShapeResult<AnswerShape::List> ReadList(link::Reply reply, int listItems) {
    link::ItemList items;
    if (!reply.Answered() || !link::ParseItems(reply.bytes, items) || static_cast<int>(items.size()) != listItems)
        return NotOfShape<link::ItemList>(reply, "no valid answer");
    return Read(reply, std::move(items));
}

ShapeResult<AnswerShape::Raw> ReadRaw(link::Reply reply) {
    if (!reply.Answered()) return Outcome<link::Bytes>(reply);
    link::Bytes bytes = std::move(reply.bytes);
    return Read(reply, std::move(bytes));
}

ShapeResult<AnswerShape::Compressed> ReadCompressed(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return NotOfShape<link::Bytes>(reply, kEmptyAnswer);
    // The frame is held while it inflates: both count against the answer's one limit.
    const size_t room = link::kMaxAnswerBytes - std::min(reply.bytes.size(), link::kMaxAnswerBytes);
    link::Bytes text;
    const link::InflateStatus inflated = link::InflateFrame(reply.bytes, room, &text);
    if (inflated != link::InflateStatus::Done) {
        // A frame that does not inflate is no answer, never an empty text: the caller could not tell them apart.
        const bool tooLarge = inflated == link::InflateStatus::TooLarge;
        reply.status = tooLarge ? link::ReplyStatus::TooLarge : link::ReplyStatus::Unreadable;
        reply.detail =
            (tooLarge ? "the answer is " : "") + link::DescribeInflateStatus(inflated, link::kMaxAnswerBytes);
        return Outcome<link::Bytes>(reply);
    }
    return Read(reply, std::move(text));
}

ShapeResult<AnswerShape::DateTime> ReadDateTime(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return NotOfShape<double>(reply, kEmptyAnswer);
    return Read(reply, link::ItemDateTime(reply.bytes));
}

}  // namespace qmesh::commands::internal
