#include <cstddef>
#include <cstdint>

#include "link/items.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmesh::link::ItemList items;
    if (qmesh::link::ParseItems(std::string_view(reinterpret_cast<const char*>(data), size), items)) {
        // A list that parses must serialize back to something that parses to the same items.
        qmesh::link::ItemList again;
        if (!qmesh::link::ParseItems(qmesh::link::SerializeItems(items), again) || again != items) __builtin_trap();
        for (const auto& item : items) (void)qmesh::link::ItemText(item);
    }
    return 0;
}
