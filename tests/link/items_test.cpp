/*
 * Checks the format that packs a list of byte strings into one block: four magic bytes, a CRC-32,
 * a count, one length per item, then the items' bytes. SerializeItems writes the block and
 * ParseItems reads it back, leaving the list empty when it refuses the input. Items carry no type,
 * so helpers such as IntItem and ItemInt turn values into item bytes and back, and the reader must
 * know which kind to expect.
 */
#include "link/items.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

using namespace qmesh::link;

namespace {

Bytes Hex(std::initializer_list<unsigned> bytes) {
    Bytes out;
    for (unsigned b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// Mixes typed items with an empty one, one that holds a zero byte and one of 3000 bytes, so
// lengths and not terminators must separate them.
ItemList Sample() {
    return {TextItem("通讯_添加线路"), IntItem(-7), RealItem(3.25), Bytes(), BoolItem(true), Bytes("a\0b", 3),
            Bytes(3000, 'x')};
}

}  // namespace

TEST(ItemCodec, OneEmptyItemIsSixteenBytes) {
    Bytes bytes = SerializeItems({Bytes()});
    // Magic, CRC, count and the one length take four bytes each; the item itself adds none.
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 4), Hex({0x90, 0xE7, 0x40, 0x3D}));
    // The count is 1 and the length 0, both with the low byte first.
    EXPECT_EQ(bytes.substr(8), Hex({1, 0, 0, 0, 0, 0, 0, 0}));
    // The CRC covers the bytes from offset 8 on, so neither the magic nor the CRC itself is part
    // of it.
    EXPECT_EQ(bytes.substr(4, 4), Hex({0xF7, 0xDF, 0x88, 0xA9}));  // CRC-32 of 01 00 00 00 00 00 00 00
    ItemList parsed;
    ASSERT_TRUE(ParseItems(bytes, parsed));
    EXPECT_EQ(parsed, ItemList{Bytes()});
}

TEST(ItemCodec, ZeroItemsSerializeButDoNotParse) {
    Bytes bytes = SerializeItems({});
    EXPECT_EQ(bytes.size(), 12u);
    // The junk item shows that a refused parse clears the caller's list.
    ItemList parsed{Bytes("junk")};
    EXPECT_FALSE(ParseItems(bytes, parsed));
    EXPECT_TRUE(parsed.empty());
}

TEST(ItemCodec, RoundTripAndEveryChangedByteFails) {
    Bytes bytes = SerializeItems(Sample());
    ItemList parsed;
    ASSERT_TRUE(ParseItems(bytes, parsed));
    EXPECT_EQ(parsed, Sample());
    // With seven items, the magic, CRC, count and lengths take 4 + 4 + 4 + 28 = 40 bytes. The
    // first 64 therefore cover all of them and 24 bytes of item data.
    for (size_t i = 0; i < 64; ++i) {
        Bytes changed = bytes;
        changed[i] ^= 0x01;
        EXPECT_FALSE(ParseItems(changed, parsed)) << "byte " << i;
        EXPECT_TRUE(parsed.empty());
    }
    // The last byte belongs to the long final item, so this shows that the CRC reaches the end of
    // the block.
    Bytes last = bytes;
    last.back() ^= 0x80;
    EXPECT_FALSE(ParseItems(last, parsed));
}

TEST(ItemCodec, EveryTruncationParsesOrFailsCleanly) {
    Bytes bytes = SerializeItems(Sample());
    for (size_t len = 0; len < bytes.size(); ++len) {
        ItemList parsed;
        EXPECT_FALSE(ParseItems(std::string_view(bytes).substr(0, len), parsed)) << len;
        EXPECT_TRUE(parsed.empty());
    }
}

// A hand-built body behind a valid magic and CRC, so that only the length table is under test.
Bytes Signed(const Bytes& body) {
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    // The four zero bytes only hold the place that the CRC is copied into.
    Bytes out = Hex({0x90, 0xE7, 0x40, 0x3D}) + Bytes(4, '\0') + body;
    std::memcpy(out.data() + 4, &crc, 4);
    return out;
}

TEST(ItemCodec, LyingLengthTablesAreCutNotTrusted) {
    struct Case {
        const char* name;
        Bytes body;
        bool ok;
        ItemList items;
    };
    // In the first row, item one takes 5 of the 6 bytes, which leaves 1 of the 4 that item two
    // claims. In the second, length -1 puts the read position before the data, and the next item
    // comes out empty although three bytes follow. In the third, the body has room for one length
    // while the count claims 2147483647.
    const Case cases[] = {
        // two items claiming 5 and 4 bytes, 6 bytes follow: the second is cut short
        {"runs past the end", Hex({2, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0}) + "abcdef", true, {"abcde", "f"}},
        // negative length: an empty item, and the read position moves back
        {"negative length", Hex({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}) + "xyz", true, {"", ""}},
        // a count whose length table does not fit is refused instead of read out of bounds
        {"count beyond the table", Hex({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}), false, {}},
        {"negative count", Hex({0xFF, 0xFF, 0xFF, 0xFF}), false, {}},
    };
    for (const auto& c : cases) {
        ItemList parsed;
        EXPECT_EQ(ParseItems(Signed(c.body), parsed), c.ok) << c.name;
        EXPECT_EQ(parsed, c.items) << c.name;
    }
}

TEST(ItemReaders, ZeroFillAndTextEnds) {
    // An item shorter than the number is filled up with zero bytes, so 05 00 reads as 5 and an
    // empty item as 0.
    EXPECT_EQ(ItemInt(Hex({5, 0})), 5);
    EXPECT_EQ(ItemInt(""), 0);
    EXPECT_EQ(ItemInt(IntItem(-123456)), -123456);
    EXPECT_EQ(ItemText(Bytes("ab\0cd", 5)), "ab");
    EXPECT_EQ(ItemText(TextItem("登陆失效")), "登陆失效");
    // Four characters take eight bytes, two each; in UTF-8 they would take twelve.
    EXPECT_EQ(TextItem("登陆失效").size(), 8u);
    EXPECT_DOUBLE_EQ(ItemReal(RealItem(-1.5)), -1.5);
    EXPECT_DOUBLE_EQ(ItemReal(""), 0.0);
    // The first byte is zero, so the reader must look beyond it.
    EXPECT_TRUE(ItemBool(Hex({0, 1})));
    EXPECT_FALSE(ItemBool(BoolItem(false)));
    // Values outside the range move to its nearer end, -657434 or 2958465, while 45723.5 lies
    // between them and passes unchanged.
    EXPECT_DOUBLE_EQ(ItemDateTime(RealItem(-1e9)), -657434.0);
    EXPECT_DOUBLE_EQ(ItemDateTime(RealItem(1e9)), 2958465.0);
    EXPECT_DOUBLE_EQ(ItemDateTime(RealItem(45723.5)), 45723.5);
}
