#pragma once
// The boolean text of the system: "真" for true, "假" for false.
#include <string>
#include <string_view>

namespace qmesh::support {

inline constexpr std::string_view kTrueText = "真";
inline constexpr std::string_view kFalseText = "假";

/// "真" for true, "假" for false.
inline std::string BoolText(bool value) { return std::string(value ? kTrueText : kFalseText); }

/// A text reads as true only when it is exactly "真"; anything else, "假" included, is false.
inline bool TextIsTrue(std::string_view text) { return text == kTrueText; }

}  // namespace qmesh::support
