#include "link/frames.h"

#include <gtest/gtest.h>
#include <nettle/des.h>

#include <random>

#include "link/background_inflater.h"
#include "testpeer/zero_bomb.h"

using namespace qmesh::link;
using qmesh::testpeer::ZeroFrame;

namespace {

Bytes Hex(std::initializer_list<unsigned> bytes) {
    Bytes out;
    for (unsigned b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// Folds and bit-reverses to the classic DES test key 13 34 57 79 9B BC DF F1.
const Bytes kClassicKeyText = Hex({0xC8, 0x2C, 0xEA, 0x9E, 0xD9, 0x3D, 0xFB, 0x8F});

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

void PutLength(Bytes& out, size_t n) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
}

// DES-ECB of a raw block, to craft frames that EncryptFrame would never make.
Bytes EncipherRaw(Bytes block, std::string_view keyText) {
    auto key = DesKeyFromText(keyText);
    des_ctx ctx;
    des_set_key(&ctx, key.data());
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    des_encrypt(&ctx, block.size(), p, p);
    return block;
}

}  // namespace

TEST(DesKey, FoldsReversesAndStopsAtZero) {
    auto key = DesKeyFromText(kClassicKeyText);
    EXPECT_EQ(Bytes(key.begin(), key.end()), Hex({0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}));
    // 16 bytes fold onto 8 by XOR: the second half cancels the first except where it differs.
    Bytes folded = kClassicKeyText + Bytes(8, '\x01');
    auto key2 = DesKeyFromText(folded);
    EXPECT_EQ(key2[0], 0x13 ^ 0x80);
    // Bytes after a zero take no part.
    EXPECT_EQ(DesKeyFromText(kClassicKeyText + Bytes(1, '\0') + "zzzz"), key);
}

TEST(CipherFrame, KnownVectorAndSizes) {
    // Block 04 00 00 00 'a' 'b' 'c' 'd' under the classic key (checked with openssl des-ecb).
    EXPECT_EQ(EncryptFrame("abcd", kClassicKeyText), Hex({0x42, 0x70, 0x92, 0x81, 0x83, 0x84, 0xCE, 0x8A}));
    EXPECT_EQ(EncryptFrame("abcde", kClassicKeyText).size(), 16u);
    EXPECT_EQ(EncryptFrame("", kClassicKeyText), "");
    for (size_t n : {1, 3, 4, 5, 11, 12, 13, 1000}) {
        Bytes p = RandomBytes(n, static_cast<unsigned>(n));
        Bytes frame = EncryptFrame(p, "key");
        EXPECT_EQ(frame.size(), (n + 4 + 7) / 8 * 8);
        EXPECT_EQ(DecryptFrame(frame, "key"), p);
    }
}

TEST(CipherFrame, LargeFramesAreTheBlockByBlockCipher) {
    // Large frames are ciphered in slices on several threads: every block must still be the ECB block, and an
    // odd size must leave no block out.
    for (size_t n : {size_t{9} << 20, (size_t{13} << 20) + 5}) {
        const Bytes payload = RandomBytes(n, static_cast<unsigned>(n));
        const Bytes frame = EncryptFrame(payload, "key");
        Bytes block;
        PutLength(block, n);
        block += payload;
        block.resize(frame.size(), '\0');
        ASSERT_EQ(frame, EncipherRaw(block, "key")) << n;
        Bytes opened = frame;
        ASSERT_TRUE(DecryptFrameInPlace(&opened, "key"));
        EXPECT_EQ(opened, payload) << n;
        EXPECT_EQ(DecryptFrame(frame, "key"), payload) << n;
    }
}

TEST(CipherFrame, BadFramesDecryptToNothing) {
    Bytes good = EncryptFrame("hello world", "key");
    EXPECT_EQ(DecryptFrame(good.substr(0, good.size() - 1), "key"), "");  // not a multiple of 8
    EXPECT_EQ(DecryptFrame("", "key"), "");
    EXPECT_EQ(DecryptFrame(good, "other"), "");  // wrong key fails the length check
    // Crafted blocks: a stated length that leaves 8 or more fill bytes, or is zero or negative.
    struct Case {
        int32_t stated;
        size_t blockSize;
        bool valid;
    };
    for (const Case& c : {Case{12, 16, true}, Case{5, 16, true}, Case{4, 16, false}, Case{1, 16, false},
                          Case{0, 8, false}, Case{-5, 8, false}, Case{13, 16, false}}) {
        Bytes block = IntItem(c.stated) + Bytes(c.blockSize - 4, 'x');
        const Bytes frame = EncipherRaw(block, "key");
        Bytes out = DecryptFrame(frame, "key");
        EXPECT_EQ(out, c.valid ? Bytes(c.stated, 'x') : Bytes()) << c.stated << "/" << c.blockSize;
        Bytes inPlace = frame;
        EXPECT_EQ(DecryptFrameInPlace(&inPlace, "key"), c.valid) << c.stated << "/" << c.blockSize;
        EXPECT_EQ(inPlace, c.valid ? out : frame) << c.stated << "/" << c.blockSize;
    }
}

TEST(CompressFrame, HeaderAndRoundTrip) {
    EXPECT_EQ(CompressFrame(""), Hex({0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(DecompressFrame(CompressFrame("")), "");
    Bytes text = RandomBytes(100000, 7) + Bytes(100000, 'a');
    Bytes frame = CompressFrame(text);
    EXPECT_EQ(frame.substr(0, 4), Hex({0x0D, 0x0F, 0x3E, 0x03}));
    EXPECT_EQ(DecompressFrame(frame), text);
    const Bytes stored = CompressFrame(text, kStoredLevel);  // a copy in stored blocks, read like any other level
    EXPECT_LT(stored.size(), text.size() + 100);
    EXPECT_EQ(DecompressFrame(stored), text);
}

TEST(CompressFrame, BadFramesDecompressToNothing) {
    Bytes frame = CompressFrame(Bytes(5000, 'q'));
    Bytes wrongMagic = frame;
    wrongMagic[0] = 0x0E;
    Bytes understated = frame;  // claims 2000 bytes; 5000 are more than twice that
    understated.replace(4, 4, IntItem(2000));
    Bytes twice = frame;  // claims 2500: exactly twice is still accepted
    twice.replace(4, 4, IntItem(2500));
    EXPECT_EQ(DecompressFrame(wrongMagic), "");
    EXPECT_EQ(DecompressFrame(frame.substr(0, 7)), "");
    EXPECT_EQ(DecompressFrame(understated), "");
    EXPECT_EQ(DecompressFrame(twice), Bytes(5000, 'q'));
    for (int32_t stated : {0, -1, 1 << 30}) {
        Bytes f = frame;
        f.replace(4, 4, IntItem(stated));
        EXPECT_EQ(DecompressFrame(f), "") << stated;
    }
    for (size_t len = 8; len < frame.size(); ++len)
        EXPECT_EQ(DecompressFrame(std::string_view(frame).substr(0, len)), "") << "cut at " << len;
}

TEST(CompressFrame, HugeStatedLengthCostsNothingUpFront) {
    // 2^30-1 stated, a few bytes real: must answer from what inflates, not reserve 2 GiB first.
    Bytes frame = CompressFrame("tiny");
    frame.replace(4, 4, IntItem((1 << 30) - 1));
    EXPECT_EQ(DecompressFrame(frame), "tiny");
}

TEST(FrameDeflater, PiecesMakeTheFrameOfTheWhole) {
    const Bytes text = RandomBytes(300000, 11) + Bytes(500000, 'b');  // output spans several 64 KiB chunks
    for (size_t pieceSize : {size_t{1000}, size_t{65536}, text.size()}) {
        FrameDeflater deflater(kFastCompressLevel);
        for (size_t at = 0; at < text.size(); at += pieceSize)
            deflater.Append(std::string_view(text).substr(at, pieceSize));
        const Bytes frame = deflater.Finish();
        EXPECT_EQ(frame.substr(0, 8), CompressFrame(text).substr(0, 8)) << pieceSize;
        EXPECT_EQ(DecompressFrame(frame), text) << pieceSize;
    }
    FrameDeflater empty;
    empty.Append("");
    EXPECT_EQ(empty.Finish(), CompressFrame(""));
}

TEST(FrameInflater, PiecesOfAnySizeGiveTheWholeContent) {
    const Bytes text = RandomBytes(200000, 5) + Bytes(300000, 'z');
    const Bytes frame = CompressFrame(text, kFastCompressLevel);
    for (size_t pieceSize : {size_t{1}, size_t{3}, size_t{8}, size_t{4097}, frame.size()}) {
        FrameInflater inflater(text.size());
        for (size_t at = 0; at < frame.size(); at += pieceSize)
            ASSERT_TRUE(inflater.Append(std::string_view(frame).substr(at, pieceSize))) << pieceSize;
        EXPECT_EQ(inflater.Finish(), text) << pieceSize;
        EXPECT_EQ(inflater.Status(), InflateStatus::Done) << pieceSize;
    }
}

TEST(FrameInflater, EveryLimitFailsWithItsReasonAsSoonAsItIsReached) {
    const Bytes zeros100k = CompressFrame(Bytes(100000, '\0'));
    Bytes understated = zeros100k;  // states 40000: 100000 bytes are more than twice that
    understated.replace(4, 4, IntItem(40000));
    Bytes stated60k = zeros100k;  // states 60000: twice that holds the 100000
    stated60k.replace(4, 4, IntItem(60000));
    struct Case {
        const char* name;
        Bytes frame;
        size_t limit;
        InflateStatus status;
        size_t size;          // of the content when Done
        size_t failsAtPiece;  // the piece (of 8 bytes, then the rest) whose Append fails; 0: none
    } cases[] = {
        {"within the limit", zeros100k, 100000, InflateStatus::Done, 100000, 0},
        {"twice the stated length", stated60k, 200000, InflateStatus::Done, 100000, 0},
        {"header alone", CompressFrame(""), 0, InflateStatus::Done, 0, 0},
        {"stated above the limit", zeros100k, 99999, InflateStatus::TooLarge, 0, 1},
        {"inflates past the limit", stated60k, 80000, InflateStatus::TooLarge, 0, 2},
        {"past twice the stated length", understated, 1 << 20, InflateStatus::Damaged, 0, 2},
        {"cut short", zeros100k.substr(0, zeros100k.size() - 3), 1 << 20, InflateStatus::Damaged, 0, 0},
        {"wrong magic", "\x0e" + zeros100k.substr(1), 1 << 20, InflateStatus::NotAFrame, 0, 1},
        {"header cut short", zeros100k.substr(0, 7), 1 << 20, InflateStatus::NotAFrame, 0, 0},
        // 2^30-1 zeros behind a header that states them: refused on the header, nothing inflated.
        {"a bomb stating 2^30-1", ZeroFrame((1u << 30) - 1, (1u << 30) - 1), 512u << 20, InflateStatus::TooLarge, 0, 1},
        // 2^30-1 zeros behind a header that states 256 KiB: stopped at the limit, not at the end of the zeros.
        {"a bomb stating little", ZeroFrame(256 << 10, (1u << 30) - 1), 300 << 10, InflateStatus::TooLarge, 0, 2},
    };
    for (const Case& c : cases) {
        FrameInflater inflater(c.limit);
        const std::string_view frame = c.frame;
        EXPECT_EQ(inflater.Append(frame.substr(0, 8)), c.failsAtPiece != 1) << c.name;
        EXPECT_EQ(inflater.Append(frame.substr(std::min<size_t>(8, frame.size()))), c.failsAtPiece == 0) << c.name;
        EXPECT_LE(inflater.Inflated(), c.limit) << c.name;
        const Bytes content = inflater.Finish();
        EXPECT_EQ(inflater.Status(), c.status) << c.name;
        EXPECT_EQ(content.size(), c.size) << c.name;
        // The one-shot form reads every frame alike.
        Bytes whole = "left over";
        EXPECT_EQ(InflateFrame(frame, c.limit, &whole), c.status) << c.name;
        EXPECT_EQ(whole, content) << c.name;
        // So does the inflater on a thread of its own.
        BackgroundInflater background(c.limit);
        background.Append(Bytes(frame.substr(0, 8)));
        background.Append(Bytes(frame.substr(std::min<size_t>(8, frame.size()))));
        EXPECT_EQ(background.Finish(), content) << c.name;
        EXPECT_EQ(background.Status(), c.status) << c.name;
    }
    EXPECT_EQ(DescribeInflateStatus(InflateStatus::TooLarge, 512u << 20), "larger than 512 MiB once inflated");
}
