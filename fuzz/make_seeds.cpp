// Writes a few valid inputs for each fuzz target, so fuzzing starts past the magic numbers and checksums.
#include <filesystem>
#include <fstream>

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
    return 0;
}
