// The listing built from lines in table order (each server's block apart, cut into pieces deflated on their own)
// against the listing written in server order from Store::ForEachLine, as the answer was built before.
#include "central/listing_builder.h"

#include <gtest/gtest.h>

#include "formats/line_listing.h"
#include "link/frames.h"
#include "support/bool_text.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central::testing {
namespace {

// Checks that ListingBuilder, fed lines in table order, yields the same listing as a plain pass in
// server order. SetUp fills a store with three servers and twelve interleaved lines. Expected
// writes the reference text from ForEachLine, while the tests feed the builder from ScanLines
// under several cutting limits. Both sides take server texts from the same map, so a difference
// points to order, cutting or field formatting.
class ListingBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_store.Open("", &error)) << error;
        for (const char* node : {"节点一", "node2", "node3"}) {
            formats::ServerRecord server;
            server.nodeName = node;
            server.manageAddress = "127.0.0.1:8080";
            server.entryIps = {"198.18.0.1"};
            bool added = false;
            ASSERT_TRUE(m_store.SaveServer(server, &added));
        }
        // Ids are taken from the store after saving, so the indexes used below follow the order of
        // ListServers, not necessarily the order of insertion.
        for (const auto& server : m_store.ListServers()) {
            m_serverIds.push_back(server.id);
            m_serverTexts[server.id] = formats::ServerEntry(server.record);
        }
        // Lines of the servers interleaved, so that table order is not server order; texts of every kind.
        const int servers[] = {2, 0, 2, 1, 0, 2, 2, 0, 1, 2, 0, 0};
        for (int i = 0; i < static_cast<int>(std::size(servers)); ++i) {
            Line line;
            line.serverId = m_serverIds[static_cast<size_t>(servers[i])];
            // The number makes each user unique, which lets the scan test compare lines by user
            // alone.
            line.user = "u" + std::to_string(i);
            line.password = "密码" + std::to_string(i * 7);
            line.enabled = i % 3 != 0;
            line.protocol = 1 + i % 2;
            line.maxConnections = i % 4 == 0 ? -1 : i * 10;
            line.upKbps = 100 * i;
            line.downKbps = -1;
            line.createdAt = support::OleDateFromCivil({2025, 3, 1 + i, i, 5, 9});
            line.expiresAt = support::OleDateAddDays(line.createdAt, 30);
            line.creator = i % 3 == 1 ? "agent" : "admin";
            line.project = i % 2 ? "游戏A" : "";
            line.address = "198.18.0.1/" + std::to_string(1080 + i);
            line.pickupCode = i % 5 == 0 ? "CODE" + std::to_string(i) : "";
            line.remark = i % 4 == 1 ? "" : "备注 " + std::to_string(i);
            ASSERT_TRUE(m_store.InsertLine(line));
        }
    }

    // The listing as the server-order pass writes it, in GBK.
    std::string Expected(int64_t serverId, const std::string& creator) {
        formats::LineListingWriter writer;
        m_store.ForEachLine(serverId, creator, [&](const Line& line) {
            formats::LineRecord r;
            r.server = m_serverTexts[line.serverId];
            r.user = line.user;
            r.password = line.password;
            r.enabled = support::BoolText(line.enabled);
            r.protocol = std::to_string(line.protocol);
            r.maxConnections = std::to_string(line.maxConnections);
            r.upKbps = std::to_string(line.upKbps);
            r.downKbps = std::to_string(line.downKbps);
            // The builder must write this same space for an empty remark, or the texts differ.
            r.remark = line.remark.empty() ? " " : line.remark;
            r.pickupCode = line.pickupCode;
            r.address = line.address;
            r.project = line.project;
            r.createdAt = support::FormatIsoDateTime(line.createdAt);
            r.creator = line.creator;
            r.expiresAt = support::FormatIsoDateTime(line.expiresAt);
            writer.Append(r);
        });
        return support::Utf8ToGbk(writer.TakeText());
    }

    Store m_store;
    std::vector<int64_t> m_serverIds;
    std::map<int64_t, std::string> m_serverTexts;
};

TEST_F(ListingBuilderTest, ListsAsTheServerOrderPassDid) {
    struct Limits {
        size_t pieceBytes;
        size_t maxPendingBytes;
    };
    // A piece per line; a few lines a piece; one piece a block; and pieces cut early because the blocks together
    // hold too much text.
    const Limits limits[] = {{1, 1u << 20}, {300, 1u << 20}, {1u << 20, 1u << 20}, {1u << 20, 400}};
    for (const int64_t serverId : {int64_t{0}, m_serverIds[0], m_serverIds[2]}) {
        for (const std::string creator : {"", "agent", "nobody"}) {
            // Computed once for each filter: limits and helper may change how the frame is cut,
            // never the text it unpacks to.
            const std::string expected = Expected(serverId, creator);
            for (const Limits& limit : limits) {
                for (const bool helper : {false, true}) {
                    // A fresh builder for each combination, as its count and pending text belong
                    // to one listing.
                    ListingBuilder builder(m_serverTexts, link::kFastCompressLevel, helper, limit.pieceBytes,
                                           limit.maxPendingBytes);
                    size_t lines = 0;
                    m_store.ScanLines(serverId, creator, [&](const LineFields& line) {
                        builder.Add(line);
                        ++lines;
                    });
                    const link::Bytes frame = builder.Finish();
                    const std::string what = "server " + std::to_string(serverId) + ", creator \"" + creator +
                                             "\", piece " + std::to_string(limit.pieceBytes) + ", pending " +
                                             std::to_string(limit.maxPendingBytes) + (helper ? ", helper" : "");
                    EXPECT_EQ(builder.Count(), lines) << what;
                    if (expected.empty()) {
                        // An empty listing must match the plain empty frame byte for byte.
                        EXPECT_EQ(frame, link::CompressFrame("")) << what;
                    } else {
                        // Here only the unpacked text is compared, since pieces deflated on their
                        // own need not give the bytes of a single pass.
                        EXPECT_EQ(link::DecompressFrame(frame), expected) << what;
                    }
                }
            }
        }
    }
}

// Checks the scan apart from the builder, so a failure here points to the store's filters and not
// to the cutting.
TEST_F(ListingBuilderTest, ScanVisitsWhatTheServerOrderPassVisits) {
    for (const int64_t serverId : {int64_t{0}, m_serverIds[1], int64_t{-1}}) {
        for (const std::string creator : {"", "admin"}) {
            std::vector<std::string> ordered, scanned;
            m_store.ForEachLine(serverId, creator, [&](const Line& line) { ordered.push_back(line.user); });
            m_store.ScanLines(serverId, creator, [&](const LineFields& line) { scanned.emplace_back(line.user); });
            // The two passes visit in different orders, so both lists are sorted first. A line
            // skipped or visited twice still shows, because users are unique and the lists would
            // differ in length or content.
            std::sort(ordered.begin(), ordered.end());
            std::sort(scanned.begin(), scanned.end());
            EXPECT_EQ(scanned, ordered) << "server " << serverId << ", creator \"" << creator << "\"";
        }
    }
}

}  // namespace
}  // namespace qmesh::central::testing
