/*
 * Checks that inputs deflated separately can be joined into one frame that the ordinary
 * DecompressFrame reads. DeflatePiece works on one input alone, so pieces can be made on different
 * threads. PieceFrameWriter then takes them through Add, in the order of the content, and Finish
 * returns the frame, or nothing when a piece has failed. The tests also compare the size of such a
 * frame with that of a single stream.
 */
#include "link/frame_pieces.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "link/frames.h"

using namespace qmesh::link;

namespace {

// Text that deflates the way listings do: repeated words, numbers, some bytes above 0x7F.
Bytes ListingLikeText(size_t n, unsigned seed) {
    // The generator is seeded by the caller, so a test sees the same text on each run.
    std::mt19937 random(seed);
    const char* words[] = {"user", "&_&", "2025-03-07 09:05:00", "#&2#", "\xD5\xE6", "198.18.0.1/1080", "remark"};
    Bytes text;
    while (text.size() < n) text += words[random() % 7] + std::to_string(random() % 1000);
    // The last word may run past n, so the text is cut to the exact size.
    text.resize(n);
    return text;
}

Bytes Joined(const std::vector<Bytes>& inputs) {
    Bytes all;
    for (const Bytes& input : inputs) all += input;
    return all;
}

// Deflates and adds the pieces one after another. The threaded test uses this result as its
// reference.
Bytes FrameOf(const std::vector<Bytes>& inputs, int level) {
    PieceFrameWriter writer(level);
    for (const Bytes& input : inputs) writer.Add(DeflatePiece(input, level));
    return writer.Finish();
}

}  // namespace

TEST(FramePieces, JoinedPiecesInflateToTheJoinedInput) {
    const std::vector<std::vector<Bytes>> cases = {
        {ListingLikeText(1, 1)},
        {ListingLikeText(300000, 2)},
        {ListingLikeText(100, 3), "", ListingLikeText(70000, 4), "x", ListingLikeText(5000, 5)},
        {"", ""},
        {Bytes(100000, 'a'), Bytes(100000, 'a')},  // the second piece cannot refer back to the first
    };
    for (int level : {kStoredLevel, kFastCompressLevel, kDefaultCompressLevel, 9}) {
        for (const auto& inputs : cases) {
            const Bytes frame = FrameOf(inputs, level);
            const Bytes all = Joined(inputs);
            ASSERT_FALSE(frame.empty());
            // DecompressFrame returns an empty string for no content and for a bad frame alike, so
            // this case compares the frame's bytes instead.
            if (all.empty()) {
                EXPECT_EQ(frame, CompressFrame(""));  // the header alone
                continue;
            }
            // Of the cuts tried below, 9 leaves the eight header bytes and a single byte of
            // deflated data.
            EXPECT_EQ(DecompressFrame(frame), all) << "level " << level << ", " << inputs.size() << " pieces";
            // Every cut short frame is refused, the checksum and the last block included.
            for (size_t cut : {frame.size() - 1, frame.size() - 4, frame.size() - 6, size_t{9}})
                EXPECT_TRUE(DecompressFrame(frame.substr(0, cut)).empty()) << "cut at " << cut;
        }
    }
}

TEST(FramePieces, PiecesDeflatedOnOtherThreadsAndOutOfOrderJoinAlike) {
    std::vector<Bytes> inputs;
    for (unsigned i = 0; i < 8; ++i) inputs.push_back(ListingLikeText(40000 + i * 1000, 10 + i));
    // The vector gets its full size before the threads start. Each thread then writes only its own
    // element, and no reallocation can move the elements under it.
    std::vector<DeflatedPiece> pieces(inputs.size());
    std::vector<std::thread> threads;
    for (size_t i = inputs.size(); i-- > 0;)  // the last first
        threads.emplace_back([&, i] { pieces[i] = DeflatePiece(inputs[i], kFastCompressLevel); });
    for (auto& thread : threads) thread.join();
    PieceFrameWriter writer(kFastCompressLevel);
    // The order of Add decides the order of the content, whatever order the threads finished in.
    for (const auto& piece : pieces) writer.Add(piece);
    const Bytes frame = writer.Finish();
    EXPECT_EQ(DecompressFrame(frame), Joined(inputs));
    EXPECT_EQ(frame, FrameOf(inputs, kFastCompressLevel));  // a piece does not depend on where it was deflated
}

TEST(FramePieces, PiecesOfAQuarterMebibyteCostLittleOverOneStream) {
    const Bytes text = ListingLikeText(4u << 20, 20);
    std::vector<Bytes> inputs;
    // 4 MiB in steps of 256 KiB makes 16 pieces.
    for (size_t at = 0; at < text.size(); at += 256 * 1024) inputs.push_back(text.substr(at, 256 * 1024));
    const size_t pieced = FrameOf(inputs, kFastCompressLevel).size();
    const size_t whole = CompressFrame(text, kFastCompressLevel).size();
    EXPECT_LT(pieced, whole + whole / 50);  // within 2 %
}

TEST(FramePieces, AFailedPieceFailsTheFrame) {
    PieceFrameWriter writer(kFastCompressLevel);
    writer.Add(DeflatePiece("abc", kFastCompressLevel));
    DeflatedPiece failed;
    failed.inputSize = 10;  // input that did not deflate
    writer.Add(failed);
    // The good piece before the failed one does not save the frame: Finish returns nothing, not a
    // frame that lacks ten bytes of content.
    EXPECT_TRUE(writer.Finish().empty());
}
