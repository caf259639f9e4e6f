/*
 * Checks that reading a compressed listing as a stream gives the same records, in the same order,
 * as reading its whole text at once. Each listing is packed with CompressFrame and walked by
 * ForEachLineOfListingFrame, while Whole takes the plain text through ForEachListedLineOfGbk. The
 * expected records are thus computed, not written out, and the case names tell what the input is
 * about. A frame that is too large or cut short must hand out no line.
 */
#include "cli/listing_stream.h"

#include <gtest/gtest.h>

#include "formats/line_listing.h"
#include "link/frames.h"

using namespace qmesh;

namespace {

std::string Line(int i, const std::string& remark = "r") {
    return "u" + std::to_string(i) + "&_&pw&_&T&_&1&_&-1&_&100&_&100&_&46000&_&op&_&45000&_&P&_&1.2.3.4/" +
           std::to_string(1000 + i % 60000) + "&_&&_&" + remark;
}

// `count` lines joined by "#&2#", from number `first`.
std::string Lines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) text += (i > first ? "#&2#" : "") + Line(i);
    return text;
}

std::vector<formats::LineRecord> Whole(const std::string& listing) {
    std::vector<formats::LineRecord> records;
    // The listing ends at its first zero byte; without one, find gives npos and substr keeps the
    // whole text.
    formats::ForEachListedLineOfGbk(std::string_view(listing).substr(0, listing.find('\0')),
                                    [&](const formats::LineView& line) { records.push_back(formats::RecordOf(line)); });
    return records;
}

}  // namespace

TEST(ListingStream, GivesTheLinesOfTheWholeListingWhateverItsBlocks) {
    // About 20,000 lines make a block of more than 1 MiB, read a piece at a time.
    const std::string large = Lines(0, 20'000);
    // A block is a server, "#&1#" and its lines, and "#&3#" parts the blocks. In "#&1#&3#" the
    // middle '#' could end the first mark or begin the second, so both readers must settle it the
    // same way.
    const struct Case {
        const char* name;
        std::string listing;
    } cases[] = {
        {"small blocks", "a&s1#&1#" + Lines(0, 3) + "#&3#b&s2#&1#" + Lines(3, 2) + "#&3#bad block#&3#c#&1#" + Line(9)},
        {"a large block between small ones", "a#&1#" + Lines(0, 2) + "#&3#big#&1#" + large + "#&3#c#&1#" + Line(7)},
        {"a large block alone", "big#&1#" + large},
        {"a large block with a second server separator: skipped whole",
         "big#&1#" + large + "#&1#" + Lines(1, 3) + "#&3#c#&1#" + Line(7)},
        {"a large block ending in its second server separator", "big#&1#" + large + "#&1##&3#c#&1#" + Line(7)},
        {"a large block ending in its only server separator: skipped", "big " + large + "#&1##&3#c#&1#" + Line(7)},
        {"separators that overlap", "a#&1#&3#" + large + "#&2#&1#" + Line(1) + "#&1#&3#b#&1#" + Line(2)},
        {"a zero byte ends the listing", "a#&1#" + large + std::string(1, '\0') + "#&3#b#&1#" + Line(2)},
        {"a block separator at the very end", "a#&1#" + large + "#&3#"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const link::Bytes frame = link::CompressFrame(c.listing, link::kFastCompressLevel);
        std::vector<formats::LineRecord> streamed;
        const auto status = cli::ForEachLineOfListingFrame(
            frame, 64u << 20, [&](const formats::LineView& line) { streamed.push_back(formats::RecordOf(line)); });
        EXPECT_EQ(status, link::InflateStatus::Done) << c.name;
        const auto expected = Whole(c.listing);
        // Compared apart from the records, so that a failure shows both counts.
        EXPECT_EQ(streamed.size(), expected.size()) << c.name;
        EXPECT_TRUE(streamed == expected) << c.name;
    }
}

TEST(ListingStream, ADamagedOrOversizedFrameVisitsNothing) {
    const std::string listing = "big#&1#" + Lines(0, 20'000);
    link::Bytes frame = link::CompressFrame(listing, link::kFastCompressLevel);
    int visited = 0;
    const auto count = [&](const formats::LineView&) { ++visited; };
    // A limit one byte below the inflated size is already too small.
    EXPECT_EQ(cli::ForEachLineOfListingFrame(frame, listing.size() - 1, count), link::InflateStatus::TooLarge);
    frame.resize(frame.size() - 16);  // cut short
    EXPECT_EQ(cli::ForEachLineOfListingFrame(frame, 64u << 20, count), link::InflateStatus::Damaged);
    // Checked after both calls: neither failure may have handed out the lines that came before it.
    EXPECT_EQ(visited, 0);
}
