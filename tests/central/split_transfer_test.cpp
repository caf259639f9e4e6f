// Answers kept for split transfers: what they may hold is capped in bytes, the oldest going first.
#include <gtest/gtest.h>

#include <random>

#include "central/split_transfer.h"

namespace qmesh::central::testing {
namespace {

// Bytes that do not compress, so a transfer holds about as much as its answer.
link::Bytes Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    link::Bytes bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Fetches every part of a transfer; false when it is unknown.
bool FetchAll(SplitTransfers& transfers, ConnectionId connection, const std::string& account, int32_t id) {
    for (;;) {
        auto part = transfers.Next(connection, account, id, SteadyTime{});
        if (!part) return false;
        link::ItemList fields;
        if (!link::ParseItems(*part, fields) || fields.size() != 2) return false;
        if (link::ItemInt(fields[1]) != 0) return true;
    }
}

int32_t Id(const link::Bytes& announcement) {
    link::ItemList items;
    return link::ParseItems(announcement, items) && items.size() == 3 ? link::ItemInt(items[1]) : 0;
}

TEST(SplitTransfers, HoldNoMoreBytesThanAllowedAndTheOldestGoFirst) {
    SplitTransfers transfers({1000, 8, std::chrono::seconds(300), 10'000, 4'500});
    const SteadyTime now{};
    // One account: its third answer of 2,000 bytes pushes its first out.
    const int32_t a1 = Id(transfers.Start(1, "a", Noise(2000, 1), now));
    const int32_t a2 = Id(transfers.Start(2, "a", Noise(2000, 2), now));
    const int32_t a3 = Id(transfers.Start(3, "a", Noise(2000, 3), now));
    ASSERT_NE(a1 * a2 * a3, 0);
    EXPECT_LE(transfers.HeldBytes(), 4'500u);
    EXPECT_FALSE(FetchAll(transfers, 1, "a", a1));
    // Other accounts fill the total: the oldest of anyone goes.
    const int32_t b1 = Id(transfers.Start(4, "b", Noise(2000, 4), now));
    const int32_t c1 = Id(transfers.Start(5, "c", Noise(2000, 5), now));
    const int32_t d1 = Id(transfers.Start(6, "d", Noise(2000, 6), now));
    EXPECT_LE(transfers.HeldBytes(), 10'000u);
    EXPECT_FALSE(FetchAll(transfers, 2, "a", a2));
    EXPECT_TRUE(FetchAll(transfers, 3, "a", a3));
    for (auto [connection, account, id] : {std::tuple{4, "b", b1}, {5, "c", c1}, {6, "d", d1}})
        EXPECT_TRUE(FetchAll(transfers, connection, account, id)) << account;
    EXPECT_EQ(transfers.HeldBytes(), 0u);  // everything fetched is given back

    // An answer larger than an account may hold is refused; one left behind goes with its connection.
    EXPECT_TRUE(transfers.Start(7, "e", Noise(5000, 7), now).empty());
    ASSERT_NE(Id(transfers.Start(8, "e", Noise(3000, 8), now)), 0);
    transfers.Drop(8);
    EXPECT_EQ(transfers.HeldBytes(), 0u);
}

}  // namespace
}  // namespace qmesh::central::testing
