/*
 * Holds the parser, the builder and the GBK reader of the line listing against each other and
 * against a slow second parser made here from plain splits. The text nests its separators: "#&3#"
 * between server blocks, "#&1#" between a block's server and its lines, "#&2#" between lines and
 * "&_&" between the 14 parts of a line. One helper makes a record and another its text, so field
 * order and part order are written down separately. Fixed cases settle the rules for malformed
 * input; prefixes of a listing and generated listings then go through both parsers.
 */
#include "formats/line_listing.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "support/text.h"

using namespace qmesh::formats;
using qmesh::support::SplitText;
using qmesh::support::SplitTextCopy;

namespace {

// The values fill LineRecord by position and are texts throughout, so two swapped fields would
// still compile. The password follows the user ("a1" gives "pw-a1"), so a line mixed up with its
// neighbour shows in two fields.
LineRecord Line(const std::string& server, const std::string& user, const std::string& remark = "备注") {
    return {server,
            user,
            "pw-" + user,
            "真",
            "1",
            "-1",
            "100",
            "200",
            remark,
            "CODE1",
            "1.2.3.4/1080",
            "游戏A",
            "2025-03-01 08:00:00",
            "admin",
            "2025-04-01 08:00:00"};
}

// The 14 parts of a line in listing order.
std::string LineText(const LineRecord& r) {
    // The server is left out because it stands once at the head of its block, before "#&1#".
    return qmesh::support::JoinText({r.user, r.password, r.enabled, r.protocol, r.maxConnections, r.upKbps, r.downKbps,
                                     r.expiresAt, r.creator, r.createdAt, r.project, r.address, r.pickupCode, r.remark},
                                    "&_&");
}

// A plain reading of the format on top of SplitText, to hold the fast parse against.
std::vector<LineRecord> OracleParse(std::string_view listing) {
    std::vector<LineRecord> out;
    for (auto block : SplitText(listing, "#&3#")) {
        auto halves = SplitText(block, "#&1#");
        // A second "#&1#" makes three halves and an absent one makes one; either way the whole
        // block is dropped, well-formed lines included.
        if (halves.size() != 2) continue;
        for (auto line : SplitText(halves[1], "#&2#")) {
            auto p = SplitTextCopy(line, "&_&");
            if (p.size() != 14) continue;
            // The first seven parts keep their order after the server, and the other seven run
            // backwards: p[13], last in the text, is the remark, and p[7] ends the record as the
            // expiry.
            out.push_back({std::string(halves[0]), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[13], p[12], p[11], p[10],
                           p[9], p[8], p[7]});
        }
    }
    return out;
}

}  // namespace

TEST(LineListing, MapsThePartsToTheFields) {
    // Written out by hand instead of through LineText, so that a wrong part order in the helper
    // cannot hide the same mistake in the parser. No two parts share a value.
    const std::string listing =
        "10.0.0.1:9000&hk1#&1#u1&_&p1&_&假&_&2&_&5&_&10&_&20&_&EXP&_&CREATOR&_&CREATED&_&"
        "PROJECT&_&1.1.1.1/8080&_&CODE&_&REMARK";
    const auto records = ParseLineListing(listing);
    ASSERT_EQ(records.size(), 1u);
    const LineRecord expected{
        "10.0.0.1:9000&hk1", "u1",      "p1",      "假",      "2",  "5", "10", "20", "REMARK", "CODE",
        "1.1.1.1/8080",      "PROJECT", "CREATED", "CREATOR", "EXP"};
    EXPECT_EQ(records[0], expected);
}

TEST(LineListing, KeepsListingOrderAcrossBlocks) {
    const auto a1 = Line("s&a", "a1"), a2 = Line("s&a", "a2"), b1 = Line("s&b", "b1");
    const auto records =
        ParseLineListing("s&a#&1#" + LineText(a1) + "#&2#" + LineText(a2) + "#&3#s&b#&1#" + LineText(b1));
    // The parentheses keep the preprocessor from taking the commas between the braces as
    // separators of macro arguments.
    EXPECT_EQ(records, (std::vector<LineRecord>{a1, a2, b1}));
}

TEST(LineListing, TheGbkListingReadBlockByBlockGivesTheSameLines) {
    const std::vector<LineRecord> records = {Line("香港&a", "a1", "备注一"), Line("香港&a", "a2"),
                                             Line("s&b", "b1", "乙")};
    const std::string gbk = qmesh::support::Utf8ToGbk(BuildLineListing(records));
    std::vector<LineRecord> seen;
    ForEachListedLineOfGbk(gbk, [&](const LineView& line) { seen.push_back(RecordOf(line)); });
    EXPECT_EQ(seen, records);
    ForEachListedLineOfGbk("", [&](const LineView&) { ADD_FAILURE() << "a line in an empty listing"; });

    // Converted a few lines at a time, any listing reads as its whole conversion would: empty and malformed
    // lines, a stray lead byte before a separator, blocks without lines.
    const std::string line = LineText(Line("s&a", "甲", "乙"));
    // In the third listing 0x81 may open a two-byte GBK character, but "#" (0x23) lies below the
    // trail bytes, which start at 0x40. The reader must therefore still find the separator right
    // after it, just as it does after converting everything at once.
    const std::vector<std::string> listings = {
        gbk,
        qmesh::support::Utf8ToGbk("s&a#&1#" + line + "#&2##&2#" + line + "#&2#bad#&2#" + line + "#&2#"),
        qmesh::support::Utf8ToGbk("s&a#&1#" + line + "#&2#") + "\x81#&2#" + qmesh::support::Utf8ToGbk(line),
        qmesh::support::Utf8ToGbk("s&a#&1##&3#s&b#&1#" + line + "#&3#s&c#&1#" + line + "#&1#" + line),
    };
    for (const std::string& listing : listings) {
        const auto whole = ParseLineListing(qmesh::support::GbkToUtf8(listing));
        // One byte and 40 bytes are both less than a well-formed line, while 1 << 20 is more than
        // any of these listings.
        for (size_t piece : {size_t{1}, size_t{40}, size_t{1} << 20}) {
            std::vector<LineRecord> pieces;
            ForEachListedLineOfGbk(
                listing, [&](const LineView& v) { pieces.push_back(RecordOf(v)); }, piece);
            EXPECT_EQ(pieces, whole) << "pieces of " << piece << " bytes";
        }
    }
}

TEST(LineListing, EmptyOrWithoutWellFormedLinesYieldsNothing) {
    for (const char* listing : {"", "#&3#", "server", "server#&1#", "server#&1#a&_&b", "#&1##&2##&3#"})
        EXPECT_TRUE(ParseLineListing(listing).empty()) << listing;
}

TEST(LineListing, SkipsMalformedLinesAndKeepsTheirNeighbours) {
    const auto good1 = Line("s&a", "good1"), good2 = Line("s&a", "good2");
    const std::string thirteen = "u&_&p&_&真&_&1&_&-1&_&1&_&1&_&e&_&c&_&d&_&pr&_&ad&_&code";
    const std::string fifteen = LineText(Line("s&a", "x")) + "&_&extra";
    const std::string emptyRemark = LineText(Line("s&a", "noremark", ""));  // ends in "&_&": 13 parts
    // Empty parts between separators still count, so this line has its 14 parts and is kept,
    // unlike the one with the empty remark at its end.
    auto emptyMiddle = Line("s&a", "middle");
    emptyMiddle.project = "";
    emptyMiddle.pickupCode = "";
    const auto records =
        ParseLineListing("s&a#&1#" + thirteen + "#&2#" + LineText(good1) + "#&2#" + fifteen + "#&2#" + emptyRemark +
                         "#&2##&2#" + LineText(emptyMiddle) + "#&2#" + LineText(good2) + "#&2#");
    EXPECT_EQ(records, (std::vector<LineRecord>{good1, emptyMiddle, good2}));
}

TEST(LineListing, SkipsMalformedBlocksWhole) {
    const auto ok = Line("s&ok", "ok");
    // A well-formed line follows the second "#&1#", yet the block must yield nothing.
    const std::string twoServerSeparators = "bad#&1#s&x#&1#" + LineText(Line("bad#&1#s&x", "lost"));
    const std::string noServerSeparator = LineText(Line("", "lost2"));
    const auto records =
        ParseLineListing(twoServerSeparators + "#&3#" + noServerSeparator + "#&3#s&ok#&1#" + LineText(ok) + "#&3#");
    EXPECT_EQ(records, std::vector<LineRecord>{ok});
}

TEST(LineListing, BuildParseRoundTrip) {
    // The last record returns to "s&a" after "s&b". Only neighbours share a block, so it opens a
    // third one; merging by server would lose the order.
    const std::vector<LineRecord> records = {Line("s&a", "a1"), Line("s&a", "a2"), Line("s&b", "b1"),
                                             Line("s&a", "a3")};
    const std::string listing = BuildLineListing(records);
    EXPECT_EQ(listing, "s&a#&1#" + LineText(records[0]) + "#&2#" + LineText(records[1]) + "#&3#s&b#&1#" +
                           LineText(records[2]) + "#&3#s&a#&1#" + LineText(records[3]));
    EXPECT_EQ(ParseLineListing(listing), records);
    EXPECT_EQ(BuildLineListing({}), "");

    // Taken in pieces between records (as the server sends a long listing), the pieces join to the listing.
    LineListingWriter writer;
    std::string joined;
    // Taking the text must not make the writer forget the last server: the second record still has
    // to go out behind "#&2#", without a new block head.
    for (const auto& r : records) {
        writer.Append(r);
        joined += writer.TakeText();
    }
    EXPECT_EQ(joined, listing);
}

TEST(LineListing, AgreesWithThePlainSplitOnEveryPrefix) {
    const std::string listing = BuildLineListing({Line("s&a", "a1"), Line("s&a", "a2", "r"), Line("s&b", "b1")});
    for (size_t n = 0; n <= listing.size(); ++n) {
        // The buffer goes on behind the view's end, so a parser that read too far would pick up
        // text that the plain split never sees.
        const std::string_view prefix(listing.data(), n);
        ASSERT_EQ(ParseLineListing(prefix), OracleParse(prefix)) << "prefix length " << n;
    }
}

TEST(LineListing, AgreesWithThePlainSplitOnRandomListings) {
    // Listings of nearly the right shape whose fields are separator fragments: lines of 12 to 15 parts,
    // blocks with missing or doubled server separators, trailing separators.
    const std::vector<std::string> fields = {"", "a", "bc", "#", "&", "_", "&_", "_&", "2#", "#&", "3#"};
    // The fixed seed makes a failing round come up again on the next run with the same standard
    // library.
    std::mt19937 rng(12345);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Fragments can form separators with their surroundings: "&_" before "&_&" reads "&_&_&",
    // where the leftmost match wins and "_&" opens the next part.
    auto field = [&] { return fields[pick(0, static_cast<int>(fields.size()) - 1)]; };
    size_t parsed = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int blocks = pick(0, 3);
        for (int b = 0; b < blocks; ++b) {
            if (b) text += "#&3#";
            text += field() + "s" + field();
            const int serverSeparators = pick(0, 9) == 0 ? pick(0, 2) : 1;
            for (int k = 0; k < serverSeparators; ++k) text += "#&1#";
            const int lines = pick(0, 4);
            for (int l = 0; l < lines; ++l) {
                if (l) text += "#&2#";
                // Two lines in three get 14 parts outright and the rest draw 12 to 15, so about
                // three in four are written with the right count.
                const int parts = pick(0, 2) ? 14 : pick(12, 15);
                for (int k = 0; k < parts; ++k) text += (k ? "&_&" : "") + field();
            }
            if (pick(0, 5) == 0) text += "#&2#";
        }
        if (pick(0, 5) == 0) text += "#&3#";
        const auto records = ParseLineListing(text);
        ASSERT_EQ(records, OracleParse(text)) << "text: " << text;
        parsed += records.size();
    }
    // Two parsers that both reject everything would agree too. About 6000 lines are drawn (2000
    // rounds, 1.5 blocks and 2 lines on average), which leaves the limit ample room.
    EXPECT_GT(parsed, 1000u);  // the generator does reach well-formed lines
}

TEST(LineRecord, AFailedComparisonShowsTheLinesFieldByField) {
    // The macro passes only if the inner comparison fails exactly once and the message contains
    // this text.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Line("s&a", "u"), Line("s&a", "v")),
                            "server=\"s&a\", user=\"u\", password=\"pw-u\"");
}
