#pragma once
// The answer of every command as a typed record. qmesh-central answers with one encoder and the console reads with
// one decoder, both in protocol/answer_codec.h, so neither restates how an answer is laid out. A structured answer
// lists its items in wire order with the kind each travels as; an integer or boolean answer is the command's result
// code (protocol/result_codes.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/answer_words.h"
#include "protocol/catalogue.h"
#include "protocol/login.h"
#include "protocol/result_codes.h"

namespace qmesh::protocol {

/// How the items of a structured answer travel. A record names each item with one of these, in wire order.
namespace wire {

enum class Kind {
    Text,           // GBK text; read up to its first zero byte
    Int,            // 4-byte integer (an int32_t or a result code)
    Real,           // 8-byte real
    DateTime,       // 8-byte real read as a date-time (clamped to 100-01-01 .. 9999-12-31)
    TrueFalseText,  // the text "真" or "假"; only exactly "真" reads as true
    Bytes,          // the bytes unchanged
};

template <Kind kind, class T>
struct Item {
    T& value;
};

template <class T>
Item<Kind::Text, T> Text(T& value) {
    return {value};
}
template <class T>
Item<Kind::Int, T> Int(T& value) {
    return {value};
}
template <class T>
Item<Kind::Real, T> Real(T& value) {
    return {value};
}
template <class T>
Item<Kind::DateTime, T> DateTime(T& value) {
    return {value};
}
template <class T>
Item<Kind::TrueFalseText, T> TrueFalseText(T& value) {
    return {value};
}
template <class T>
Item<Kind::Bytes, T> Bytes(T& value) {
    return {value};
}

/// An item of fixed text: written as it is; an answer whose item differs is not the command's answer.
struct Tag {
    std::string_view text;
};

}  // namespace wire

// A record's items in wire order, for the codec.
#define QMESH_ANSWER_ITEMS(...)                  \
    auto Items() {                               \
        using namespace ::qmesh::protocol::wire; \
        return std::make_tuple(__VA_ARGS__);     \
    }                                            \
    auto Items() const {                         \
        using namespace ::qmesh::protocol::wire; \
        return std::make_tuple(__VA_ARGS__);     \
    }

/// "通讯_用户登陆": the result, and on success the role, the login token (bytes as the server made them) and the
/// permission list. A refused login carries role 0, no token and no permissions.
struct LoginAnswer {
    LoginResult result = kLoginError;
    int32_t role = kRoleNone;
    std::string token;
    std::string permissions;
    QMESH_ANSWER_ITEMS(Int(result), Int(role), Bytes(token), Text(permissions))
    friend bool operator==(const LoginAnswer&, const LoginAnswer&) = default;
};

/// "通讯_获取用户余额": the operator's balance in yuan (the server's failure value is -1.0).
struct BalanceAnswer {
    double yuan = 0.0;
    QMESH_ANSWER_ITEMS(Real(yuan))
    friend bool operator==(const BalanceAnswer&, const BalanceAnswer&) = default;
};

/// "通讯_获取用户余额变动记录": the code and the statement text (one JSON object per line; empty unless Returned).
struct StatementAnswer {
    StatementCode code = StatementCode::Returned;
    std::string statement;
    QMESH_ANSWER_ITEMS(Int(code), Text(statement))
    friend bool operator==(const StatementAnswer&, const StatementAnswer&) = default;
};

/// "通讯_获取服务器数组": the server listing text (formats/server_listing.h) and the server clock (OLE date). On the
/// wire: a compression frame of the tag "返回数据", the listing and the clock's 8 bytes, joined by "&分割分割分割&".
struct ServerArrayAnswer {
    std::string listing;  // UTF-8
    double clock = 0.0;
    friend bool operator==(const ServerArrayAnswer&, const ServerArrayAnswer&) = default;
};

/// "通讯_获取域名过滤列表": the code and the filter text (JSON; "data.list" is the array of blocked domains and IPs).
struct DomainFilterAnswer {
    DomainFilterCode code = DomainFilterCode::Returned;
    std::string filter;
    QMESH_ANSWER_ITEMS(Int(code), Text(filter))
    friend bool operator==(const DomainFilterAnswer&, const DomainFilterAnswer&) = default;
};

/// "通讯_同步所有线路服务器": whether every line server was reached (1, else -1; the console does not read it) and
/// the message to show (the servers that could not be reached).
struct SyncAllServersAnswer {
    int32_t result = 1;
    std::string message;
    QMESH_ANSWER_ITEMS(Int(result), Text(message))
    friend bool operator==(const SyncAllServersAnswer&, const SyncAllServersAnswer&) = default;
};

/// "通讯_获取项目列表": the project list text (formats/project_list.h); the raw GBK bytes on the wire.
struct ProjectListAnswer {
    std::string text;  // UTF-8
    friend bool operator==(const ProjectListAnswer&, const ProjectListAnswer&) = default;
};

/// "通讯_获取服务器时间": the server clock (OLE date), the 8 bytes of a date-time.
struct ServerTimeAnswer {
    double clock = 0.0;
    QMESH_ANSWER_ITEMS(DateTime(clock))
    friend bool operator==(const ServerTimeAnswer&, const ServerTimeAnswer&) = default;
};

/// "通讯_获取线路信息": the line listing (formats/line_listing.h) as it travels, in GBK, in a compression frame. It
/// is read up to its first zero byte. The listing has no header of its own.
struct LineListingAnswer {
    std::string listing;  // GBK
    friend bool operator==(const LineListingAnswer&, const LineListingAnswer&) = default;
};

/// The 15 items that describe a pickup code ("通讯_查询提货码"); date-times are OLE dates.
struct PickupCodeInfo {
    std::string creator;
    double codeExpiresAt = 0.0;  // last moment at which the code can be picked up
    int32_t lineDays = 0;        // validity of the bound lines in days, counted from the pickup
    std::string boundLines;
    std::string project;
    double createdAt = 0.0;
    bool pickedUp = false;
    double pickedUpAt = 0.0;
    std::string pickedUpBy;
    // Items 10 to 13: qmesh-central's own, not read by the console.
    bool expired = false;    // the code can no longer be picked up
    std::string pickupNote;  // why the pickup failed
    std::string status;      // the status in words
    int32_t linesCreated = 0;
    bool pickupFailed = false;
    int32_t protocol = 0;  // 1 socks5, any other value http
    QMESH_ANSWER_ITEMS(Text(creator), DateTime(codeExpiresAt), Int(lineDays), Text(boundLines), Text(project),
                       DateTime(createdAt), TrueFalseText(pickedUp), DateTime(pickedUpAt), Text(pickedUpBy),
                       TrueFalseText(expired), Text(pickupNote), Text(status), Int(linesCreated),
                       TrueFalseText(pickupFailed), Int(protocol))
    friend bool operator==(const PickupCodeInfo&, const PickupCodeInfo&) = default;
};

/// "通讯_查询提货码": Found with the code's 15 items, or NoSuchCode, which travels as the exact bytes 01 02 01 01.
struct PickupCodeAnswer {
    QueryPickupCodeCode code = QueryPickupCodeCode::Found;
    PickupCodeInfo info;  // when Found
    friend bool operator==(const PickupCodeAnswer&, const PickupCodeAnswer&) = default;
};

/// "通讯_枚举所有提货码": the codes joined by "|" in GBK, or, when there are none, the exact bytes 01 01 02.
struct PickupCodeListAnswer {
    bool noCodes = false;            // there are no pickup codes (also sent for an empty `codes`)
    std::vector<std::string> codes;  // in the server's order; a trailing "|" gives no empty last code
    friend bool operator==(const PickupCodeListAnswer&, const PickupCodeListAnswer&) = default;
};

/// "通讯_生成余额卡密": the tag "生成卡密返回", the code and the new voucher (empty unless Created).
struct VoucherCreatedAnswer {
    CreateVoucherCode code = CreateVoucherCode::Created;
    std::string voucher;
    QMESH_ANSWER_ITEMS(Tag{kVoucherAnswerTag}, Int(code), Text(voucher))
    friend bool operator==(const VoucherCreatedAnswer&, const VoucherCreatedAnswer&) = default;
};

/// "通讯_查询卡密余额": one real, the voucher's balance when above 0, else the number of a VoucherBalanceCode.
struct VoucherBalanceAnswer {
    double value = 0.0;
    QMESH_ANSWER_ITEMS(Real(value))
    friend bool operator==(const VoucherBalanceAnswer&, const VoucherBalanceAnswer&) = default;

    /// The answer that stands for a code other than Balance.
    static VoucherBalanceAnswer Of(VoucherBalanceCode code) {
        return {static_cast<double>(static_cast<int32_t>(code))};
    }
};

#undef QMESH_ANSWER_ITEMS

/// The answer record of every command (`Answer<Command::AddLine>` is AddLineCode), in catalogue order.
#define QMESH_ANSWERS(X)                      \
    X(Login, LoginAnswer)                     \
    X(GetBalance, BalanceAnswer)              \
    X(GetStatement, StatementAnswer)          \
    X(GetServers, ServerArrayAnswer)          \
    X(SaveServer, SaveServerCode)             \
    X(DeleteServer, DeleteServerCode)         \
    X(GetDomainFilter, DomainFilterAnswer)    \
    X(SetDomainFilter, SetDomainFilterCode)   \
    X(SyncAllServers, SyncAllServersAnswer)   \
    X(GetProjects, ProjectListAnswer)         \
    X(UploadProjects, Acceptance)             \
    X(GetServerTime, ServerTimeAnswer)        \
    X(GetLines, LineListingAnswer)            \
    X(AddLine, AddLineCode)                   \
    X(DeleteLine, DeleteLineCode)             \
    X(ChangeLine, Acceptance)                 \
    X(AddLineHours, AddLineHoursCode)         \
    X(AddPickupCode, AddPickupCodeCode)       \
    X(PickupCodeExists, PickupCodeExistsCode) \
    X(QueryPickupCode, PickupCodeAnswer)      \
    X(ListPickupCodes, PickupCodeListAnswer)  \
    X(DeletePickupCode, DeletePickupCodeCode) \
    X(CreateVoucher, VoucherCreatedAnswer)    \
    X(VoucherBalance, VoucherBalanceAnswer)   \
    X(BanVoucher, VoucherBanCode)             \
    X(UnbanVoucher, VoucherBanCode)

template <Command id>
struct AnswerRecord;
#define QMESH_ANSWER_RECORD(id, record) \
    template <>                         \
    struct AnswerRecord<Command::id> {  \
        using Type = record;            \
    };
QMESH_ANSWERS(QMESH_ANSWER_RECORD)
#undef QMESH_ANSWER_RECORD
template <Command id>
using Answer = typename AnswerRecord<id>::Type;

namespace detail {
constexpr Command kAnswerOrder[] = {
#define QMESH_ANSWER_ID(id, record) Command::id,
    QMESH_ANSWERS(QMESH_ANSWER_ID)
#undef QMESH_ANSWER_ID
};
constexpr bool AnswersFollowCatalogue() {
    if (std::size(kAnswerOrder) != kCatalogue.size()) return false;
    for (size_t i = 0; i < kCatalogue.size(); ++i)
        if (kAnswerOrder[i] != kCatalogue[i].id) return false;
    return true;
}

template <class Record>
concept HasItems = requires(const Record& record) {
    record.Items();
};

// The record of each shape: a result code for an integer, Acceptance for a boolean, one real or date-time item for
// those, as many items as the catalogue says for a list (the pickup code's special answer aside).
template <Command id>
constexpr bool FitsShape() {
    using Record = Answer<id>;
    constexpr AnswerShape shape = Info(id).shape;
    if constexpr (shape == AnswerShape::Integer)
        return std::is_enum_v<Record> && !std::is_same_v<Record, Acceptance>;
    else if constexpr (shape == AnswerShape::Boolean)
        return std::is_same_v<Record, Acceptance>;
    else if constexpr (shape == AnswerShape::Real || shape == AnswerShape::DateTime) {
        if constexpr (HasItems<Record>)
            return std::tuple_size_v<decltype(Record{}.Items())> == 1;
        else
            return false;
    } else if constexpr (shape == AnswerShape::List) {
        if constexpr (HasItems<Record>)
            return std::tuple_size_v<decltype(Record{}.Items())> == static_cast<size_t>(Info(id).listItems);
        else
            return std::is_same_v<Record, PickupCodeAnswer> &&
                   std::tuple_size_v<decltype(PickupCodeInfo{}.Items())> == static_cast<size_t>(Info(id).listItems);
    } else {
        return !HasItems<Record>;  // raw and compressed answers have codecs of their own
    }
}
}  // namespace detail
static_assert(detail::AnswersFollowCatalogue(), "every command of the catalogue needs its answer, in catalogue order");
#define QMESH_ANSWER_SHAPE(id, record) \
    static_assert(detail::FitsShape<Command::id>(), #record " does not fit the catalogue's answer shape of " #id);
QMESH_ANSWERS(QMESH_ANSWER_SHAPE)
#undef QMESH_ANSWER_SHAPE

/// A boolean answer's verdict.
constexpr Acceptance AcceptanceOf(bool accepted) { return accepted ? Acceptance::Accepted : Acceptance::Refused; }

}  // namespace qmesh::protocol
