// Writes a few valid inputs for each fuzz target, so fuzzing starts past the magic numbers and checksums.
#include <filesystem>
#include <fstream>

#include "central_session.h"
#include "formats/line_listing.h"
#include "formats/server_listing.h"
#include "link/envelope.h"
#include "link/frames.h"
#include "link/items.h"
#include "protocol/version.h"

using namespace qmesh::link;

namespace {

// The directory is created first because an ofstream creates only the file. Binary mode keeps the
// bytes exact, so "\r\n" and compressed data are not translated on any platform. A file of the
// same name is replaced.
void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// One valid request of every command, by the caller who may send it, and a few sessions that build on each other:
// a line added and listed in parts, a pickup code registered and picked up, a voucher created and banned. The
// names are those of the fuzz target's seeded database.
void WriteCentralSeeds(const std::filesystem::path& dir) {
    namespace s = qmesh::fuzz::central_session;
    using qmesh::protocol::Command;
    // The flags are a bit set: a caller's role combined with kReachable here, and with kSplit or a
    // shifted clock value in the sessions below.
    const uint8_t admin = s::kAdministrator | s::kReachable;
    const uint8_t agent = s::kAgent | s::kReachable;
    auto request = [](Command id, uint8_t flags, ItemList items) { return s::Request{s::CommandOp(id), flags, items}; };
    // With `code` set, the line carries CODE9 and a true flag before it; otherwise the flag is
    // false and the code text empty. The password is "pw" plus the user, so "c9" gets "pwc9".
    const auto addLine = [&](const std::string& user, bool code) {
        return request(
            Command::AddLine, agent,
            {TextItem("node1"), TextItem(user), TextItem("pw" + user), IntItem(1), IntItem(3), TextItem("备注"),
             TextItem("原神"), TextItem("198.18.0.2/1080"), BoolItem(code), TextItem(code ? "CODE9" : ""),
             BoolItem(false), TextItem("-1"), TextItem("-1"), TextItem("-1")});
    };
    // The bound line names user c9 with password pwc9, which is what addLine("c9", true) sends.
    // Changing the user, password, address or code in one place means changing it in the other, or
    // the picked-up session no longer fits together.
    const s::Request addCode = request(
        Command::AddPickupCode, agent,
        {TextItem("CODE9"), IntItem(7), IntItem(30), TextItem("127.0.0.1:18080&node1|198.18.0.2:1080:c9:pwc9\r\n"),
         TextItem("原神"), IntItem(1), IntItem(1)});
    // Each entry becomes a session of its own, so none may rely on an earlier one. The file is
    // named after the op, so two entries with the same command would write the same file.
    const s::Request one[] = {
        request(Command::Login, agent,
                {TextItem("agent"), TextItem("pw"), TextItem(qmesh::protocol::kClientVersion),
                 TextItem("00:11:22:33:44:55"), IntItem(1)}),
        request(Command::GetBalance, agent, {Bytes()}),
        request(Command::GetStatement, agent, {TextItem("agent"), TextItem("pw")}),
        request(Command::GetServers, admin, {BoolItem(true)}),
        request(Command::SaveServer, admin,
                {TextItem("node3"), TextItem("127.0.0.1:18082"), TextItem("198.18.3.1|198.18.3.2"), RealItem(1.5),
                 TextItem("100"), TextItem("-1"), TextItem("50"), TextItem("1080"), TextItem("8080")}),
        request(Command::DeleteServer, admin, {TextItem("node2")}),
        request(Command::GetDomainFilter, admin, {TextItem("node1")}),
        request(Command::SetDomainFilter, admin, {TextItem("node1"), TextItem("example.org\n 198.51.100.2 \r\n")}),
        request(Command::SyncAllServers, admin, {Bytes()}),
        request(Command::GetProjects, agent, {Bytes()}),
        request(Command::UploadProjects, admin, {TextItem("原神：YuanShen.exe,launcher.exe\r\n王者：sgame.exe\r\n")}),
        request(Command::GetServerTime, agent, {Bytes()}),
        request(Command::GetLines, agent, {TextItem("")}),
        addLine("u9", false),
        request(Command::DeleteLine, agent, {TextItem("node1"), TextItem("u1")}),
        request(Command::ChangeLine, agent,
                {TextItem("node1"), TextItem("u1"), IntItem(2), TextItem("新备注"), TextItem("*—*")}),
        request(Command::AddLineHours, agent, {TextItem("node1"), TextItem("u2"), IntItem(48)}),
        addCode,
        request(Command::PickupCodeExists, agent, {TextItem("CODE1")}),
        request(Command::QueryPickupCode, agent, {TextItem("CODE1")}),
        request(Command::ListPickupCodes, admin, {Bytes()}),
        request(Command::DeletePickupCode, agent, {TextItem("CODE3")}),
        request(Command::CreateVoucher, agent, {RealItem(12.5), TextItem("活动")}),
        request(Command::VoucherBalance, agent, {TextItem("FRESHVOUCHER")}),
        request(Command::BanVoucher, agent, {TextItem("FRESHVOUCHER")}),
        request(Command::UnbanVoucher, admin, {TextItem("BANNEDVOUCHER")}),
    };
    // A command added to the catalogue stops the build here until a request for it joins the
    // array. Only the counts are compared, so every entry has to use a different command.
    static_assert(std::size(one) == qmesh::protocol::kCatalogue.size());
    for (const auto& r : one) Write(dir, "command" + std::to_string(r.op), s::Encode({r}));

    const s::Request part{s::kPartRequest, s::kAdministrator, {Bytes()}};
    // The line is added before the listing is asked for, and the listing is flagged kSplit, so the
    // part requests follow it directly. They carry the administrator role, as the listing request
    // does. The connection is closed last.
    Write(dir, "listing-in-parts",
          s::Encode({addLine("u8", false),
                     request(Command::GetLines, admin | s::kSplit, {TextItem("")}),
                     part,
                     part,
                     part,
                     part,
                     {s::kCloseConnection, 0, {}}}));
    // The order matters: the code is registered, a line carrying it is added, the code is picked
    // up, and only then queried. The closing part request keeps the agent role of the split query
    // before it.
    Write(dir, "code-picked-up",
          s::Encode({addCode,
                     addLine("c9", true),
                     {s::kPickUp, 0, {TextItem("CODE9")}},
                     request(Command::QueryPickupCode, agent | s::kSplit, {TextItem("CODE9")}),
                     {s::kPartRequest, s::kAgent, {Bytes()}}}));
    // Later requests name the voucher by the fixed text FRESHVOUCHER, since a seed cannot take a
    // value from an earlier answer. The ban puts kDay into the clock bits of its flags, and the
    // balance is asked by another caller, kPoorAgent.
    Write(dir, "voucher-banned",
          s::Encode({request(Command::CreateVoucher, agent, {RealItem(3.0), TextItem("")}),
                     request(Command::BanVoucher, s::kAgent | (s::kDay << s::kClockShift), {TextItem("FRESHVOUCHER")}),
                     request(Command::VoucherBalance, s::kPoorAgent, {TextItem("FRESHVOUCHER")})}));
}

}  // namespace

// Takes exactly one argument, the output directory; any other count returns 2 before anything is
// written. Seeds go into subdirectories named after the targets.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::filesystem::path root = argv[1];
    const ItemList lists[] = {
        {Bytes()},
        {TextItem("通讯_获取用户余额"), Bytes()},
        {TextItem("<同步消息>"), IntItem(7), Bytes("payload")},
        {IntItem(1), IntItem(2), Bytes("token-bytes"), TextItem("all")},
    };
    int n = 0;
    for (const auto& list : lists) {
        // One serialized list gives three seeds: plain for the item parser, sealed for the
        // envelope and compressed for the frame. The sealing key has to be the default one,
        // because fuzz_open_envelope opens with it.
        Bytes serialized = SerializeItems(list);
        std::string id = std::to_string(n++);
        Write(root / "parse_items", "seed" + id, serialized);
        Write(root / "open_envelope", "seed" + id, SealEnvelope(serialized, EnvelopeKey::Default()));
        Write(root / "decompress_frame", "seed" + id, CompressFrame(serialized));
    }
    // The frame target takes its limit from the last byte times 256, at most 255 * 256 = 65280.
    // These 100000 bytes therefore exceed every limit it can pick.
    Write(root / "decompress_frame", "large", CompressFrame(Bytes(100000, 'a')));

    using namespace qmesh::formats;
    // The values follow the declaration order of the LineRecord fields, so reordering the struct
    // would shift them silently. The listing gets this record twice and then a copy with another
    // server and protocol, which covers a repeat and a change.
    LineRecord line{"10.0.0.1:9001&node1", "buyer01", "pw", "真", "1", "10", "512", "1024", "备注", "CODE12",
                    "1.2.3.4/1080", "原神", "2026-01-02 03:04:05", "admin", "2026-02-01 00:00:00"};
    LineRecord other = line;
    other.server = "10.0.0.2:9001&node2";
    other.protocol = "2";
    Write(root / "line_listing", "seed0", BuildLineListing({line, line, other}));
    ServerRecord server;
    server.manageAddress = "10.0.0.1:9001";
    server.nodeName = "node1";
    // Two entry addresses make the record hold a list rather than a single value. The target
    // requires at least one address and no '&' in the node name.
    server.entryIps = {"1.2.3.4", "1.2.3.5"};
    server.pricePerDay = 0.5;
    server.socks5Port = 1080;
    server.httpPort = 8080;
    Write(root / "server_listing", "seed0", BuildServerListing({server, server}));
    Write(root / "project_list", "seed0", "原神：YuanShen.exe,launcher.exe\r\n王者：sgame.exe\r\n");
    Write(root / "bound_lines", "seed0",
          "10.0.0.1:9001&node1|1.2.3.4:1080:buyer01:pw\r\n10.0.0.2:9001&node2|1.2.3.5:8080:buyer02:pw2\r\n");
    // The second row varies the forms: a dash for the time, an amount given as quoted text,
    // another with an exponent, and the last two keys left out.
    Write(root / "statement", "seed0",
          "{\"时间\":\"2026-01-02 21:00:00\",\"原有金额\":10,\"变动金额\":-2.5,\"最终金额\":7.5,"
          "\"操作结果\":\"成功\",\"操作说明\":\"生成线路\"}\r\n"
          "{\"时间\":\"-\",\"原有金额\":\"-10.00\",\"变动金额\":0.1,\"最终金额\":1e3}\r\n");
    // The two date seeds differ in form: dashes with padded digits, and slashes with a month, day
    // and hour of one digit.
    Write(root / "date_time", "seed0", "2026-01-02 03:04:05");
    Write(root / "date_time", "seed1", "2026/1/2 3:04:05");
    // The sections and keys include the ones fuzz_ini uses, server.host and form.key, so its
    // lookups find a value and its SetValue replaces an existing key.
    Write(root / "ini", "seed0", "[server]\r\nhost = 127.0.0.1\r\nport=8883\r\n; comment\r\n[form]\r\nkey=a b\r\n");
    // The first row's quoted remark holds a comma and doubled quotes and reads as: a, "quoted"
    // remark. Its pickup code is empty, while the second row leaves the remark empty and ends in
    // "\r\n" instead of "\n".
    Write(root / "csv_import", "seed0",
          "node,user,password,type,days,address,remark,pickup-code\n"
          "node1,u1,p1,socks5,30,1.2.3.4/1080,\"a, \"\"quoted\"\" remark\",\n"
          "node1,u2,p2,http,7,1.2.3.5/8080,,CODE1\r\n");
    // Header names come in mixed case, while the target asks for "Date" and "set-cookie". The meta
    // tag declares a charset, which the target needs before it decodes by declaration.
    Write(root / "http_headers", "seed0",
          "HTTP/1.1 200 OK\r\ndate: Tue, 15 Dec 2026 12:00:00 GMT\r\nSet-Cookie: a=1; path=/\r\n"
          "set-cookie: b=2\r\n\r\n<meta charset=\"gbk\"><title>x</title>");
    Bytes details = SerializeItems({TextItem("CODE1"), IntItem(30), IntItem(7), TextItem("原神"), IntItem(2),
                                    IntItem(1), TextItem("真"), RealItem(46000.5), RealItem(46001.5),
                                    TextItem("buyer"), TextItem("admin"), RealItem(46030.5), TextItem("假"),
                                    TextItem("10.0.0.1:9001&node1|1.2.3.4:1080:u:p\r\n"), IntItem(1)});
    // The target gives the same bytes to every command, so the seeds differ in shape: a long item
    // list, a short one, a compressed server listing and a single text item.
    Write(root / "command_answers", "seed0", details);
    Write(root / "command_answers", "seed1", SerializeItems({IntItem(1), IntItem(2), Bytes("token"), TextItem("all")}));
    Write(root / "command_answers", "seed2", CompressFrame(BuildServerListing({server})));
    Write(root / "command_answers", "seed3", TextItem("CODE1|CODE2|"));
    WriteCentralSeeds(root / "central_dispatch");
    return 0;
}
