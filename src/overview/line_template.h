#pragma once
// Lines in the buyer's format: a copy template such as "{protocol}://{user}:{password}@{ip}:{port}" turns one
// line record into one text. The console's "按模板复制" and qmeshctl lines-export --template share it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/line_listing.h"

namespace qmesh::overview {

/// The template used when the settings name none ([lines] copy_template).
inline constexpr std::string_view kDefaultLineTemplate = "{protocol}://{user}:{password}@{ip}:{port}";

/// The placeholders a template may hold.
enum class LineField { Ip, Port, User, Password, Protocol, Expires, Server, Remark };

/// A parsed template: literal texts and placeholders in order.
struct LineTemplate {
    struct Piece {
        std::string literal;              // used when `field` is empty
        std::optional<LineField> field;
    };
    std::vector<Piece> pieces;
};

/// What is wrong with a template: the offending part, an unknown "{name}" or a "{" left open (to the end).
struct LineTemplateError {
    std::string part;
    bool open = false;
};

/// The placeholders, as the error texts list them.
inline constexpr std::string_view kLineTemplatePlaceholders =
    "{ip} {port} {user} {password} {protocol} {expires} {server} {remark}";

/// Parses a template. Placeholders are those of kLineTemplatePlaceholders; "{{" and "}}" stand for literal
/// braces. Any other "{...}" or a "{" left open is an error: nullopt, with `error` naming it.
std::optional<LineTemplate> ParseLineTemplate(std::string_view text, LineTemplateError* error);

/// One line through the template. {ip} and {port} are the two sides of the address's "/"; {protocol} is
/// "socks5" or "http" (the listing's text for anything else); {expires} is "YYYY-MM-DD HH:MM:SS"; {server} is
/// the line server identifier (the server text after its last "&", the whole text without one).
std::string FormatLine(const LineTemplate& lineTemplate, const formats::LineRecord& record);

}  // namespace qmesh::overview
