// Writes a few valid inputs for each fuzz target, so fuzzing starts past the magic numbers and checksums.
#include <filesystem>
#include <fstream>

#include "formats/line_listing.h"
#include "formats/server_listing.h"
#include "link/envelope.h"
#include "link/frames.h"
#include "link/items.h"

using namespace qmesh::link;

namespace {

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

}  // namespace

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
        Bytes serialized = SerializeItems(list);
        std::string id = std::to_string(n++);
        Write(root / "parse_items", "seed" + id, serialized);
        Write(root / "open_envelope", "seed" + id, SealEnvelope(serialized, EnvelopeKey::Default()));
        Write(root / "decompress_frame", "seed" + id, CompressFrame(serialized));
    }
    Write(root / "decompress_frame", "large", CompressFrame(Bytes(100000, 'a')));

    using namespace qmesh::formats;
    LineRecord line{"10.0.0.1:9001&node1", "buyer01", "pw", "真", "1", "10", "512", "1024", "备注", "CODE12",
                    "1.2.3.4/1080", "原神", "2026-01-02 03:04:05", "admin", "2026-02-01 00:00:00"};
    LineRecord other = line;
    other.server = "10.0.0.2:9001&node2";
    other.protocol = "2";
    Write(root / "line_listing", "seed0", BuildLineListing({line, line, other}));
    ServerRecord server;
    server.manageAddress = "10.0.0.1:9001";
    server.nodeName = "node1";
    server.entryIps = {"1.2.3.4", "1.2.3.5"};
    server.pricePerDay = 0.5;
    server.socks5Port = 1080;
    server.httpPort = 8080;
    Write(root / "server_listing", "seed0", BuildServerListing({server, server}));
    Write(root / "project_list", "seed0", "原神：YuanShen.exe,launcher.exe\r\n王者：sgame.exe\r\n");
    Write(root / "bound_lines", "seed0",
          "10.0.0.1:9001&node1|1.2.3.4:1080:buyer01:pw\r\n10.0.0.2:9001&node2|1.2.3.5:8080:buyer02:pw2\r\n");
    Write(root / "statement", "seed0",
          "{\"时间\":\"2026-01-02 21:00:00\",\"原有金额\":10,\"变动金额\":-2.5,\"最终金额\":7.5,"
          "\"操作结果\":\"成功\",\"操作说明\":\"生成线路\"}\r\n"
          "{\"时间\":\"-\",\"原有金额\":\"-10.00\",\"变动金额\":0.1,\"最终金额\":1e3}\r\n");
    Write(root / "date_time", "seed0", "2026-01-02 03:04:05");
    Write(root / "date_time", "seed1", "2026/1/2 3:04:05");
    Write(root / "ini", "seed0", "[server]\r\nhost = 127.0.0.1\r\nport=8883\r\n; comment\r\n[form]\r\nkey=a b\r\n");
    Write(root / "csv_import", "seed0",
          "node,user,password,type,days,address,remark,pickup-code\n"
          "node1,u1,p1,socks5,30,1.2.3.4/1080,\"a, \"\"quoted\"\" remark\",\n"
          "node1,u2,p2,http,7,1.2.3.5/8080,,CODE1\r\n");
    Write(root / "http_headers", "seed0",
          "HTTP/1.1 200 OK\r\ndate: Tue, 15 Dec 2026 12:00:00 GMT\r\nSet-Cookie: a=1; path=/\r\n"
          "set-cookie: b=2\r\n\r\n<meta charset=\"gbk\"><title>x</title>");
    Bytes details = SerializeItems({TextItem("CODE1"), IntItem(30), IntItem(7), TextItem("原神"), IntItem(2),
                                    IntItem(1), TextItem("真"), RealItem(46000.5), RealItem(46001.5),
                                    TextItem("buyer"), TextItem("admin"), RealItem(46030.5), TextItem("假"),
                                    TextItem("10.0.0.1:9001&node1|1.2.3.4:1080:u:p\r\n"), IntItem(1)});
    Write(root / "command_answers", "seed0", details);
    Write(root / "command_answers", "seed1", SerializeItems({IntItem(1), IntItem(2), Bytes("token"), TextItem("all")}));
    Write(root / "command_answers", "seed2", CompressFrame(BuildServerListing({server})));
    Write(root / "command_answers", "seed3", TextItem("CODE1|CODE2|"));
    return 0;
}
