#pragma once
// The texts of a line verification: the row's line text, the raw requests to the IP lookup services, and what
// their answers mean. Pure functions, no network.
#include <optional>
#include <string>
#include <string_view>

namespace qmesh::verify {

/// The line fields of column 0 of a generated row: IP, port, user name, password and validity joined by "/".
struct LineFields {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
};

/// Splits the row text at "/": exactly five parts, the first four used; nullopt otherwise.
std::optional<LineFields> ParseLineText(std::string_view text);

/// Request lines of the two lookup services.
inline constexpr std::string_view kLookup1RequestLine = "GET /getip/ HTTP/1.1";
inline constexpr std::string_view kLookup2RequestLine = "GET /json/?fields=520191&lang=zh-CN HTTP/1.1";

/// The raw request: the request line, the fixed header lines with "Host: " + host, an empty line.
std::string LookupRequest(std::string_view requestLine, std::string_view host);

/// What a lookup service said: the address the request came from and where it is.
struct LookupAnswer {
    std::string address;
    std::string location;
};

/// Service 1: the object rebuilt from the text between the first "ip" and the next "}"; it must parse, hold
/// "country" and a non-empty "ip". location = country + region + city + "-" + as.
std::optional<LookupAnswer> ParseLookup1Answer(std::string_view answer);

/// Service 2: the object that starts with "{\"status"; it must parse, hold "status" and a non-empty "query".
/// location = country + regionName + city + "|接口2".
std::optional<LookupAnswer> ParseLookup2Answer(std::string_view answer);

/// The result text of an http line: the text between "{IPCallBack(" and ");}" of the lookup page, replaced by
/// member "ip" + " " + member "addr" when it parses as JSON.
std::string HttpLookupResult(std::string_view page);

/// How far an HTTP response read so far has come.
enum class MessageState { Incomplete, Complete, Malformed };

/// Complete when the header block is there and the body is as long as Content-Length says, or the chunked body
/// has its last chunk; a response without either ends when the connection closes (Incomplete until then).
MessageState HttpMessageState(std::string_view received);

}  // namespace qmesh::verify
