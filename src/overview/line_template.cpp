/*
 * Turns a copy template into text in two stages. ParseLineTemplate reads the template once into a
 * list of pieces, each either literal text or a placeholder, and rejects a bad one before any line
 * is written. FormatLine then walks the pieces for each record, taking most values from FieldText
 * and formatting the expiry itself. The parsed template holds no record data, so one can serve
 * many records.
 */
#include "overview/line_template.h"

#include <array>
#include <utility>

#include "overview/cell_values.h"
#include "support/date_time.h"

namespace qmesh::overview {
namespace {

// Names match exactly, case included. A new placeholder also needs its case in FieldText and its
// name in kLineTemplatePlaceholders.
constexpr std::array<std::pair<std::string_view, LineField>, 8> kPlaceholders{{
    {"ip", LineField::Ip},
    {"port", LineField::Port},
    {"user", LineField::User},
    {"password", LineField::Password},
    {"protocol", LineField::Protocol},
    {"expires", LineField::Expires},
    {"server", LineField::Server},
    {"remark", LineField::Remark},
}};

std::optional<LineField> FieldNamed(std::string_view name) {
    for (const auto& [placeholder, field] : kPlaceholders) {
        if (placeholder == name) return field;
    }
    return std::nullopt;
}

// Extends a literal piece at the end instead of adding another, so "a{{b" becomes the single piece
// "a{b".
void AppendLiteral(LineTemplate& result, std::string_view text) {
    if (result.pieces.empty() || result.pieces.back().field) result.pieces.push_back({});
    result.pieces.back().literal += text;
}

// The result is a view into the record or a constant, so the record must outlive it.
std::string_view FieldText(const formats::LineRecord& record, LineField field) {
    const std::string_view address = record.address;
    const size_t slash = address.find('/');
    switch (field) {
        case LineField::Ip: return address.substr(0, slash);
        case LineField::Port: return slash == std::string_view::npos ? std::string_view() : address.substr(slash + 1);
        case LineField::User: return record.user;
        case LineField::Password: return record.password;
        case LineField::Protocol:
            if (record.protocol == "1") return "socks5";
            if (record.protocol == "2") return "http";
            return record.protocol;
        case LineField::Server: {
            const std::string_view server = record.server;
            const size_t amp = server.rfind('&');
            return amp == std::string_view::npos ? server : server.substr(amp + 1);
        }
        case LineField::Remark: return record.remark;
        case LineField::Expires: break;  // formatted by the caller
    }
    return {};
}

}  // namespace

std::optional<LineTemplate> ParseLineTemplate(std::string_view text, LineTemplateError* error) {
    LineTemplate result;
    size_t i = 0;
    while (i < text.size()) {
        // Doubled braces are tested first, or "{{ip}}" would be read as a placeholder named "{ip".
        // "{{{ip}}}" gives a literal brace, the field and a literal brace.
        if (text.compare(i, 2, "{{") == 0 || text.compare(i, 2, "}}") == 0) {
            AppendLiteral(result, text.substr(i, 1));
            i += 2;
        } else if (text[i] == '{') {
            const size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) {
                if (error) *error = {std::string(text.substr(i)), true};
                return std::nullopt;
            }
            const std::string_view name = text.substr(i + 1, close - i - 1);
            const std::optional<LineField> field = FieldNamed(name);
            if (!field) {
                if (error) *error = {std::string(text.substr(i, close + 1 - i)), false};
                return std::nullopt;
            }
            result.pieces.push_back({std::string(), field});
            i = close + 1;
        } else {
            // The search starts one past i because text[i] may be a lone "}", which is kept as
            // literal text. Starting at i would find that brace again and never advance.
            const size_t next = text.find_first_of("{}", i + 1);
            const size_t end = next == std::string_view::npos ? text.size() : next;
            AppendLiteral(result, text.substr(i, end - i));
            i = end;
        }
    }
    return result;
}

std::string FormatLine(const LineTemplate& lineTemplate, const formats::LineRecord& record) {
    std::string text;
    for (const LineTemplate::Piece& piece : lineTemplate.pieces) {
        if (!piece.field) {
            text += piece.literal;
        } else if (*piece.field == LineField::Expires) {
            text += support::FormatIsoDateTime(LineDateTime(record.expiresAt));
        } else {
            // Values go in as they are and are not parsed again, so braces inside a remark stay
            // plain text.
            text += FieldText(record, *piece.field);
        }
    }
    return text;
}

}  // namespace qmesh::overview
