/*
 * Checks how a payload is sealed into an envelope and opened again under a key built from three
 * pieces. Sealing puts random pads around the payload, encrypts the result and compresses that, so
 * opening runs the same layers backwards. OpenEnvelope reports failure as an empty string, while
 * OpenEnvelopeWithin also takes a size limit and returns a status. The last test carries what is
 * left of that limit over to a frame inside the payload.
 */
#include "link/envelope.h"

#include <gtest/gtest.h>

#include "link/frames.h"
#include "link/reply.h"
#include "support/settings.h"
#include "testpeer/zero_bomb.h"

using namespace qmesh::link;
using qmesh::testpeer::ZeroFrame;

TEST(Envelope, RoundTripsAndPadsAreRandomPrintable) {
    EnvelopeKey key = EnvelopeKey::Default();
    // The empty payload needs the inner size check below: OpenEnvelope returns an empty string for
    // it and for a failure alike.
    for (const Bytes& payload : {Bytes(), Bytes("x"), SerializeItems({TextItem("通讯_获取用户余额"), Bytes()}),
                                 Bytes(300000, '\x7f')}) {
        Bytes sealed = SealEnvelope(payload, key);
        ASSERT_FALSE(sealed.empty());
        EXPECT_EQ(OpenEnvelope(sealed, key), payload);
        Bytes inner = DecryptFrame(DecompressFrame(sealed), key.KeyText());
        // Five pad bytes stand on each side of the payload, so "x" becomes 11 bytes.
        ASSERT_EQ(inner.size(), payload.size() + 10);
        for (size_t i : {0, 1, 2, 3, 4}) {
            unsigned char head = inner[i], tail = inner[inner.size() - 1 - i];
            EXPECT_TRUE(head > 0x20 && head < 0x7F && tail > 0x20 && tail < 0x7F);
        }
    }
    // Equal results would need all ten random pad bytes to agree.
    EXPECT_NE(SealEnvelope("same", key), SealEnvelope("same", key));
}

TEST(Envelope, EveryTruncationOpensToNothing) {
    EnvelopeKey key = EnvelopeKey::Default();
    Bytes sealed = SealEnvelope(SerializeItems({TextItem("abc"), IntItem(5)}), key);
    // The loop stops one byte short of the full envelope, which is the only length that opens.
    for (size_t len = 0; len < sealed.size(); ++len)
        EXPECT_EQ(OpenEnvelope(std::string_view(sealed).substr(0, len), key), "") << len;
}

TEST(Envelope, KeyTextEndsAtTheFirstZeroByte) {
    EnvelopeKey key{Bytes("ab\0d", 4), "12345678", "wxyz"};
    // The zero sits in the prefix, so the middle and suffix drop out of the key text as well.
    EXPECT_EQ(key.KeyText(), "ab");
    // Only the bytes before the zero count: a different tail opens the same envelope.
    EnvelopeKey sameText{Bytes("ab\0q", 4), "87654321", "0000"};
    EXPECT_EQ(OpenEnvelope(SealEnvelope("payload", key), sameText), "payload");
    EnvelopeKey other = EnvelopeKey::Default();
    EXPECT_EQ(OpenEnvelope(SealEnvelope("payload", key), other), "");
}

TEST(Envelope, KeyPiecesFromSettings) {
    qmesh::support::Settings settings;
    std::string error;
    ASSERT_TRUE(settings.LoadText("[link]\nkey_prefix = 01020304\nkey_middle = 1112131415161718\n", &error));
    EnvelopeKey key;
    ASSERT_TRUE(EnvelopeKey::FromSettings(settings, &key, &error));
    EXPECT_EQ(key.prefix, "\x01\x02\x03\x04");
    EXPECT_EQ(key.middle, "\x11\x12\x13\x14\x15\x16\x17\x18");
    // A piece that the settings leave out keeps its default value.
    EXPECT_EQ(key.suffix, EnvelopeKey::Default().suffix);
    // Four hex digits give only two bytes. The piece is refused, and the error must name the
    // setting at fault.
    settings.Set("link", "key_suffix", "0102");
    EXPECT_FALSE(EnvelopeKey::FromSettings(settings, &key, &error));
    EXPECT_NE(error.find("key_suffix"), std::string::npos);
}

TEST(Envelope, AndTheFrameInsideItShareOneLimit) {
    // A sealed answer of some KiB whose payload is a frame stating 2^30-1 bytes: the envelope opens within the
    // limit, and the frame inside finds only the room the payload left.
    const EnvelopeKey key = EnvelopeKey::Default();
    const Bytes bomb = ZeroFrame((1u << 30) - 1, (1u << 30) - 1);
    const Bytes sealed = SealEnvelope(bomb, key);
    Bytes payload;
    ASSERT_EQ(OpenEnvelopeWithin(sealed, key, kMaxAnswerBytes, &payload), EnvelopeStatus::Opened);
    EXPECT_EQ(payload, bomb);
    // Starting with text in the output shows that a failed call clears it.
    Bytes listing = "left over";
    EXPECT_EQ(InflateFrame(payload, kMaxAnswerBytes - payload.size(), &listing), InflateStatus::TooLarge);
    EXPECT_EQ(listing, "");
    // The envelope layer alone: inflating past its limit, and a wrong key, are told apart.
    EXPECT_EQ(OpenEnvelopeWithin(sealed, key, bomb.size(), &payload), EnvelopeStatus::TooLarge);
    // A limit of bomb.size() is too small because this layer inflates to the encrypted payload
    // with its pads, which is longer than the payload itself. The failure also clears what the
    // earlier successful call left here.
    EXPECT_EQ(payload, "");
    EXPECT_EQ(OpenEnvelopeWithin(sealed, EnvelopeKey{"abcd", "efghijkl", "mnop"}, kMaxAnswerBytes, &payload),
              EnvelopeStatus::Broken);
}
