#include "commands/request.h"

#include <algorithm>

#include "link/frames.h"

namespace qmesh::commands::internal {
namespace {

// The outcome of a reply before its bytes are read: kNoAnswer with the link's reason unless it was answered.
template <class T>
Result<T> Outcome(const link::Reply& reply) {
    Result<T> out;
    out.status = reply.status;
    out.reason = reply.Answered() ? "no valid answer" : link::DescribeReply(reply);
    return out;
}

template <class T>
Result<T> Answered(const link::Reply& reply, int32_t code, T value) {
    return Outcome<T>(reply).With(code, std::move(value));
}

}  // namespace

link::Reply SendCommand(link::RequestSender& link, Command id, link::ItemList arguments) {
    const CommandInfo& info = Info(id);
    link::ItemList items;
    items.reserve(arguments.size() + 2);
    items.push_back(link::TextItem(info.name));
    if (arguments.empty()) {
        items.emplace_back();  // the server expects a second item even without arguments
    } else {
        for (auto& argument : arguments) items.push_back(std::move(argument));
    }
    return link.SendRequest(items, info.waitMs);
}

ShapeResult<AnswerShape::Integer> ReadInteger(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return Outcome<NoValue>(reply);
    return Answered(reply, link::ItemInt(reply.bytes), NoValue{});
}

ShapeResult<AnswerShape::Boolean> ReadBoolean(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return Outcome<NoValue>(reply);
    return Answered(reply, link::ItemBool(reply.bytes) ? kOk : 0, NoValue{});
}

ShapeResult<AnswerShape::Real> ReadReal(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return Outcome<double>(reply);
    return Answered(reply, kOk, link::ItemReal(reply.bytes));
}

ShapeResult<AnswerShape::List> ReadList(link::Reply reply, int listItems) {
    link::ItemList items;
    if (!reply.Answered() || !link::ParseItems(reply.bytes, items) || static_cast<int>(items.size()) != listItems)
        return Outcome<link::ItemList>(reply);
    return Answered(reply, kOk, std::move(items));
}

ShapeResult<AnswerShape::Raw> ReadRaw(link::Reply reply) {
    if (!reply.Answered()) return Outcome<link::Bytes>(reply);
    return Answered(reply, kOk, std::move(reply.bytes));
}

ShapeResult<AnswerShape::Compressed> ReadCompressed(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return Outcome<link::Bytes>(reply);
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
    return Answered(reply, kOk, std::move(text));
}

ShapeResult<AnswerShape::DateTime> ReadDateTime(link::Reply reply) {
    if (!reply.Answered() || reply.bytes.empty()) return Outcome<double>(reply);
    return Answered(reply, kOk, link::ItemDateTime(reply.bytes));
}

}  // namespace qmesh::commands::internal
