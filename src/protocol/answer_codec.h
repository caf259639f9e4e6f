#pragma once
// Answers to bytes and back: one encoder qmesh-central answers with and one decoder the console reads with, both
// driven by the answer records (protocol/answers.h) and the catalogue's answer shapes.
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "link/items.h"
#include "link/reply.h"
#include "protocol/answers.h"

namespace qmesh::protocol {

/// Why answer bytes are not the answer of their command.
struct AnswerFault {
    bool tooLarge = false;  // a compressed answer would inflate past the limit
    std::string reason;     // short English, for replies and logs
};

/// The record read from an answer, or why there is none.
template <class Record>
struct DecodedAnswer {
    std::optional<Record> record;
    AnswerFault fault;  // when there is no record

    bool Ok() const { return record.has_value(); }
};

namespace codec {

// One item of a structured answer.
link::Bytes EncodeItem(const wire::Tag& tag);
link::Bytes EncodeText(std::string_view text);
link::Bytes EncodeTrueFalseText(bool value);
bool TagMatches(std::string_view item, const wire::Tag& tag);
std::string DecodeText(std::string_view item);
bool DecodeTrueFalseText(std::string_view item);

template <wire::Kind kind, class T>
link::Bytes EncodeItem(const wire::Item<kind, T>& item) {
    using wire::Kind;
    if constexpr (kind == Kind::Text) return EncodeText(item.value);
    if constexpr (kind == Kind::Int) return link::IntItem(static_cast<int32_t>(item.value));
    if constexpr (kind == Kind::Real) return link::RealItem(item.value);
    if constexpr (kind == Kind::DateTime) return link::DateTimeItem(item.value);
    if constexpr (kind == Kind::TrueFalseText) return EncodeTrueFalseText(item.value);
    if constexpr (kind == Kind::Bytes) return link::Bytes(item.value);
}

// False only for a tag that does not match; every other item reads (the item readers read any bytes).
template <wire::Kind kind, class T>
bool DecodeItem(std::string_view item, const wire::Item<kind, T>& into) {
    using wire::Kind;
    using Value = std::remove_const_t<T>;
    if constexpr (kind == Kind::Text) into.value = DecodeText(item);
    if constexpr (kind == Kind::Int) into.value = static_cast<Value>(link::ItemInt(item));
    if constexpr (kind == Kind::Real) into.value = link::ItemReal(item);
    if constexpr (kind == Kind::DateTime) into.value = link::ItemDateTime(item);
    if constexpr (kind == Kind::TrueFalseText) into.value = DecodeTrueFalseText(item);
    if constexpr (kind == Kind::Bytes) into.value.assign(item.data(), item.size());
    return true;
}
inline bool DecodeItem(std::string_view item, const wire::Tag& tag) { return TagMatches(item, tag); }

/// The items of a structured record, serialized.
template <class Record>
link::Bytes EncodeItems(const Record& record) {
    link::ItemList items;
    std::apply([&](const auto&... item) { (items.push_back(EncodeItem(item)), ...); }, record.Items());
    return link::SerializeItems(items);
}

/// A structured record from a list of exactly its item count; a fault for anything else.
template <class Record>
DecodedAnswer<Record> DecodeItems(std::string_view bytes) {
    constexpr size_t count = std::tuple_size_v<decltype(Record{}.Items())>;
    DecodedAnswer<Record> out;
    link::ItemList items;
    if (!link::ParseItems(bytes, items, count) || items.size() != count) {
        out.fault.reason = "no valid answer";
        return out;
    }
    Record record;
    bool fits = true;
    std::apply(
        [&](const auto&... item) {
            size_t index = 0;
            ((fits = DecodeItem(items[index++], item) && fits), ...);
        },
        record.Items());
    if (!fits) {
        out.fault.reason = "not the answer of this command";
        return out;
    }
    out.record = std::move(record);
    return out;
}

// The answers with codecs of their own (raw, compressed, the pickup code's special answer). `maxInflated` bounds
// what a compression frame may inflate to.
link::Bytes Encode(const ServerArrayAnswer& answer);
link::Bytes Encode(const ProjectListAnswer& answer);
link::Bytes Encode(const LineListingAnswer& answer);
link::Bytes Encode(const PickupCodeAnswer& answer);
link::Bytes Encode(const PickupCodeListAnswer& answer);
DecodedAnswer<ServerArrayAnswer> DecodeServerArray(std::string_view bytes, size_t maxInflated);
DecodedAnswer<ProjectListAnswer> DecodeProjectList(std::string_view bytes);
DecodedAnswer<LineListingAnswer> DecodeLineListing(std::string_view bytes, size_t maxInflated);
DecodedAnswer<PickupCodeAnswer> DecodePickupCode(std::string_view bytes);
DecodedAnswer<PickupCodeListAnswer> DecodePickupCodeList(std::string_view bytes);

// A single-item answer (integer, boolean, real, date-time) is that item's bytes; an empty one is no answer.
DecodedAnswer<std::string_view> NonEmpty(std::string_view bytes);

}  // namespace codec

/// The bytes of a command's answer, as qmesh-central sends them.
template <Command id>
link::Bytes EncodeAnswer(const Answer<id>& answer) {
    constexpr AnswerShape shape = Info(id).shape;
    if constexpr (shape == AnswerShape::Integer)
        return link::IntItem(static_cast<int32_t>(answer));
    else if constexpr (shape == AnswerShape::Boolean)
        return link::BoolItem(answer == Acceptance::Accepted);
    else if constexpr (shape == AnswerShape::Real || shape == AnswerShape::DateTime)
        return codec::EncodeItem(std::get<0>(answer.Items()));
    else if constexpr (detail::HasItems<Answer<id>>)
        return codec::EncodeItems(answer);
    else
        return codec::Encode(answer);
}

/// A command's answer record from the bytes of an answer that came. Bytes that are not the command's answer (an
/// empty answer for every shape but the project list) give a fault, never a record. A compressed answer inflates
/// within `maxInflated` bytes; nothing is reserved beyond what the bytes bear out.
template <Command id>
DecodedAnswer<Answer<id>> DecodeAnswer(std::string_view bytes, size_t maxInflated = link::kMaxAnswerBytes) {
    using Record = Answer<id>;
    constexpr AnswerShape shape = Info(id).shape;
    if constexpr (shape == AnswerShape::Integer || shape == AnswerShape::Boolean || shape == AnswerShape::Real ||
                  shape == AnswerShape::DateTime) {
        DecodedAnswer<Record> out;
        const auto item = codec::NonEmpty(bytes);
        if (!item.Ok()) {
            out.fault = item.fault;
        } else if constexpr (shape == AnswerShape::Integer) {
            out.record = static_cast<Record>(link::ItemInt(*item.record));
        } else if constexpr (shape == AnswerShape::Boolean) {
            out.record = AcceptanceOf(link::ItemBool(*item.record));
        } else {
            Record record;
            (void)codec::DecodeItem(*item.record, std::get<0>(record.Items()));
            out.record = record;
        }
        return out;
    } else if constexpr (detail::HasItems<Record>) {
        return codec::DecodeItems<Record>(bytes);
    } else if constexpr (std::is_same_v<Record, ServerArrayAnswer>) {
        return codec::DecodeServerArray(bytes, maxInflated);
    } else if constexpr (std::is_same_v<Record, ProjectListAnswer>) {
        return codec::DecodeProjectList(bytes);
    } else if constexpr (std::is_same_v<Record, LineListingAnswer>) {
        return codec::DecodeLineListing(bytes, maxInflated);
    } else if constexpr (std::is_same_v<Record, PickupCodeAnswer>) {
        return codec::DecodePickupCode(bytes);
    } else {
        static_assert(std::is_same_v<Record, PickupCodeListAnswer>, "an answer record without a decoder");
        return codec::DecodePickupCodeList(bytes);
    }
}

/// "通讯_查询卡密余额": Balance for a real above 0 (by more than support::kRealTolerance); else the code the real
/// equals within the tolerance, Unrecognised for any other.
VoucherBalanceCode VoucherBalanceCodeOf(double answer);

/// Printable forms for logs and test failures: a structured record item by item, the others by their fields.
namespace codec {
void PrintItem(std::ostream& out, std::string_view text);  // quoted
void PrintItem(std::ostream& out, double value);
void PrintItem(std::ostream& out, int32_t value);
void PrintItem(std::ostream& out, bool value);
inline void PrintItem(std::ostream& out, const wire::Tag& tag) { PrintItem(out, tag.text); }
template <wire::Kind kind, class T>
void PrintItem(std::ostream& out, const wire::Item<kind, T>& item) {
    if constexpr (std::is_enum_v<std::remove_const_t<T>>)
        PrintItem(out, static_cast<int32_t>(item.value));
    else
        PrintItem(out, item.value);
}
}  // namespace codec

template <detail::HasItems Record>
std::ostream& operator<<(std::ostream& out, const Record& record) {
    out << '{';
    const char* separator = "";
    std::apply([&](const auto&... item) { ((out << separator, codec::PrintItem(out, item), separator = ", "), ...); },
               record.Items());
    return out << '}';
}
std::ostream& operator<<(std::ostream& out, const ServerArrayAnswer& answer);
std::ostream& operator<<(std::ostream& out, const ProjectListAnswer& answer);
std::ostream& operator<<(std::ostream& out, const LineListingAnswer& answer);
std::ostream& operator<<(std::ostream& out, const PickupCodeAnswer& answer);
std::ostream& operator<<(std::ostream& out, const PickupCodeListAnswer& answer);

}  // namespace qmesh::protocol
