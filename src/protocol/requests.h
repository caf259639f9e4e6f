#pragma once
// The request of every command as a record of typed fields, in the order they travel. The console encodes them
// and qmesh-central decodes them with the same code (protocol/request_codec.h), so neither restates the layout.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/catalogue.h"
#include "protocol/line_type.h"

namespace qmesh::protocol {

// A record's fields in wire order, for the codec.
#define QMESH_REQUEST_FIELDS(...)                                 \
    auto Fields() { return std::tie(__VA_ARGS__); }               \
    auto Fields() const { return std::tie(__VA_ARGS__); }
#define QMESH_REQUEST_WITHOUT_FIELDS                              \
    std::tuple<> Fields() const { return {}; }

struct LoginRequest {
    std::string account;
    std::string password;
    std::string version;
    std::string machineCode;
    int32_t flag = 0;
    QMESH_REQUEST_FIELDS(account, password, version, machineCode, flag)
};

struct GetBalanceRequest {
    QMESH_REQUEST_WITHOUT_FIELDS
};

/// The operator's account and password as entered at login.
struct GetStatementRequest {
    std::string account;
    std::string password;
    QMESH_REQUEST_FIELDS(account, password)
};

/// `full` is false for the plain directory refresh, true for everything else; the server decides what it changes.
struct GetServersRequest {
    bool full = false;
    QMESH_REQUEST_FIELDS(full)
};

struct SaveServerRequest {
    std::string nodeName;
    std::string manageAddress;
    std::string entryIps;  // joined with "|"
    double pricePerDay = 0.0;
    std::string upLimit;
    std::string downLimit;
    std::string connectionLimit;
    std::string socks5Port;
    std::string httpPort;
    QMESH_REQUEST_FIELDS(nodeName, manageAddress, entryIps, pricePerDay, upLimit, downLimit, connectionLimit,
                         socks5Port, httpPort)
};

struct DeleteServerRequest {
    std::string nodeName;
    QMESH_REQUEST_FIELDS(nodeName)
};

struct GetDomainFilterRequest {
    std::string nodeName;
    QMESH_REQUEST_FIELDS(nodeName)
};

/// `filterList` holds one domain or IP per line.
struct SetDomainFilterRequest {
    std::string nodeName;
    std::string filterList;
    QMESH_REQUEST_FIELDS(nodeName, filterList)
};

struct SyncAllServersRequest {
    QMESH_REQUEST_WITHOUT_FIELDS
};

struct GetProjectsRequest {
    QMESH_REQUEST_WITHOUT_FIELDS
};

struct UploadProjectsRequest {
    std::string projectList;
    QMESH_REQUEST_FIELDS(projectList)
};

struct GetServerTimeRequest {
    QMESH_REQUEST_WITHOUT_FIELDS
};

/// The lines of one line server (node name), or of all when `nodeName` is empty.
struct GetLinesRequest {
    std::string nodeName;
    QMESH_REQUEST_FIELDS(nodeName)
};

struct AddLineRequest {
    std::string nodeName;
    std::string user;
    std::string password;
    LineType lineType = LineType::Socks5;
    int32_t days = 0;  // validity in days
    std::string remark;
    std::string project;
    std::string address;      // entry IP "/" port
    bool pickupMode = false;  // the line is bound to `pickupCode`
    std::string pickupCode;   // empty in line mode
    bool applyLimits = false;
    std::string upLimit;
    std::string downLimit;
    std::string connectionLimit;
    QMESH_REQUEST_FIELDS(nodeName, user, password, lineType, days, remark, project, address, pickupMode, pickupCode,
                         applyLimits, upLimit, downLimit, connectionLimit)
};

struct DeleteLineRequest {
    std::string nodeName;
    std::string user;
    QMESH_REQUEST_FIELDS(nodeName, user)
};

/// The text of a ChangeLine field that leaves it unchanged.
inline constexpr std::string_view kFieldUnchanged = "*—*";

/// No `lineType` leaves the type as it is (kLineTypeUnchanged on the wire); a remark or project of kFieldUnchanged
/// is left as it is.
struct ChangeLineRequest {
    std::string nodeName;
    std::string user;
    std::optional<LineType> lineType;
    std::string remark{kFieldUnchanged};
    std::string project{kFieldUnchanged};
    QMESH_REQUEST_FIELDS(nodeName, user, lineType, remark, project)
};

/// Adds `hours` to the line's validity (negative to subtract).
struct AddLineHoursRequest {
    std::string nodeName;
    std::string user;
    int32_t hours = 0;
    QMESH_REQUEST_FIELDS(nodeName, user, hours)
};

struct AddPickupCodeRequest {
    std::string code;
    int32_t codeDays = 0;
    int32_t lineDays = 0;
    std::string boundLines;  // the pickup content: one line per row
    std::string project;
    int32_t lineCount = 0;  // lines created for the code
    LineType lineType = LineType::Socks5;
    QMESH_REQUEST_FIELDS(code, codeDays, lineDays, boundLines, project, lineCount, lineType)
};

struct PickupCodeExistsRequest {
    std::string code;
    QMESH_REQUEST_FIELDS(code)
};

struct QueryPickupCodeRequest {
    std::string code;
    QMESH_REQUEST_FIELDS(code)
};

struct ListPickupCodesRequest {
    QMESH_REQUEST_WITHOUT_FIELDS
};

struct DeletePickupCodeRequest {
    std::string code;
    QMESH_REQUEST_FIELDS(code)
};

/// A voucher of `amount` yuan.
struct CreateVoucherRequest {
    double amount = 0.0;
    std::string remark;
    QMESH_REQUEST_FIELDS(amount, remark)
};

struct VoucherBalanceRequest {
    std::string voucher;
    QMESH_REQUEST_FIELDS(voucher)
};

struct BanVoucherRequest {
    std::string voucher;
    QMESH_REQUEST_FIELDS(voucher)
};

struct UnbanVoucherRequest {
    std::string voucher;
    QMESH_REQUEST_FIELDS(voucher)
};

#undef QMESH_REQUEST_FIELDS
#undef QMESH_REQUEST_WITHOUT_FIELDS

/// The request record of a command (`RequestRecord<Command::AddLine>::Type` is AddLineRequest), and the
/// command of a record.
template <Command id>
struct RequestRecord;
template <class Record>
struct RecordCommand;
#define QMESH_REQUEST_RECORD(id, name, arguments, shape, items, wait, kind)                  \
    template <>                                                                              \
    struct RequestRecord<Command::id> {                                                      \
        using Type = id##Request;                                                            \
    };                                                                                       \
    template <>                                                                              \
    struct RecordCommand<id##Request> {                                                      \
        static constexpr Command value = Command::id;                                        \
    };                                                                                       \
    static_assert(std::tuple_size_v<decltype(id##Request{}.Fields())> == (arguments),       \
                  #id "Request does not have the catalogue's argument count");
QMESH_COMMANDS(QMESH_REQUEST_RECORD)
#undef QMESH_REQUEST_RECORD
template <Command id>
using Request = typename RequestRecord<id>::Type;
template <class Record>
inline constexpr Command kCommandOf = RecordCommand<Record>::value;

}  // namespace qmesh::protocol
