#pragma once
// Requests to items and back: one encoder the console sends with and one decoder qmesh-central reads with,
// both driven by the fields of the request records.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "link/items.h"
#include "protocol/requests.h"

namespace qmesh::protocol {
namespace codec {

inline link::Bytes EncodeField(const std::string& text) { return link::TextItem(text); }
inline link::Bytes EncodeField(int32_t value) { return link::IntItem(value); }
inline link::Bytes EncodeField(double value) { return link::RealItem(value); }
inline link::Bytes EncodeField(bool value) { return link::BoolItem(value); }
inline link::Bytes EncodeField(LineType type) { return link::IntItem(WireValue(type)); }
inline link::Bytes EncodeField(const std::optional<LineType>& type) {
    return link::IntItem(type ? WireValue(*type) : kLineTypeUnchanged);
}

inline void DecodeField(std::string_view item, std::string& text) { text = link::ItemText(item); }
inline void DecodeField(std::string_view item, int32_t& value) { value = link::ItemInt(item); }
inline void DecodeField(std::string_view item, double& value) { value = link::ItemReal(item); }
inline void DecodeField(std::string_view item, bool& value) { value = link::ItemBool(item); }
// Any number passes: the handler decides what an unknown type gets (LineTypeFromWire).
inline void DecodeField(std::string_view item, LineType& type) { type = static_cast<LineType>(link::ItemInt(item)); }
inline void DecodeField(std::string_view item, std::optional<LineType>& type) {
    const int32_t value = link::ItemInt(item);
    type = value == kLineTypeUnchanged ? std::nullopt : std::optional(static_cast<LineType>(value));
}

}  // namespace codec

/// The items of a request: the command's name, then the fields in order, or one empty item when there are none
/// (the server expects a second item).
template <class Record>
link::ItemList EncodeRequest(const Record& record) {
    link::ItemList items;
    items.push_back(link::TextItem(Info(kCommandOf<Record>).name));
    std::apply([&](const auto&... field) { (items.push_back(codec::EncodeField(field)), ...); }, record.Fields());
    if (items.size() == 1) items.emplace_back();
    return items;
}

/// A request from the items after the command name (as many as RequestArguments gives; a missing item reads as
/// empty). Never fails: the item readers read any bytes.
template <class Record>
Record DecodeArguments(const link::ItemList& arguments) {
    Record record;
    std::apply(
        [&](auto&... field) {
            size_t index = 0;
            [[maybe_unused]] auto next = [&]() -> std::string_view {  // unused by a request without arguments
                const size_t at = index++;
                return at < arguments.size() ? std::string_view(arguments[at]) : std::string_view();
            };
            (codec::DecodeField(next(), field), ...);
        },
        record.Fields());
    return record;
}

}  // namespace qmesh::protocol
