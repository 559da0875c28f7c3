// In-place compression and expansion of audio frames.
#include "audio/capture_send.h"
#include "audio/companding.h"
#include "audio/receive_play.h"
#include "audio/udp_endpoint.h"
#include "alaw_reference.h"
#include "audio_testkit.h"
#include "testkit.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct FrameCodec : ::testing::Test {
    // Googletest runs this once, before the suite's first test, so the tests of this fixture share
    // one initialization; the Multicast test stands outside it.
    static void SetUpTestSuite() { printedBy(initConversionTable); }
};

// A view, not a copy: it shows whatever the frame holds when read, so a comparison after an
// in-place conversion sees the converted bytes.
const uint8_t* bytesOf(const AudioFrame& f) { return reinterpret_cast<const uint8_t*>(&f); }

// The silent frame, the one case of it: the fixed bytes both ways.
TEST_F(FrameCodec, SilenceCompressesToD5WithHeaderAndTrailerIntact)
{
    AudioFrame f{};
    f.header = {0xDE, 0xAD, 0xBE, 0xEF};
    // 1544 is 4 header bytes, 1536 one-byte codes and 4 bytes behind them.
    EXPECT_EQ(compressFrame(&f), 1544u);
    const uint8_t* b = bytesOf(f);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 1544), silentDatagram({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(expectedDatagram(AudioFrame{{0xDE, 0xAD, 0xBE, 0xEF}, {}}), silentDatagram({0xDE, 0xAD, 0xBE, 0xEF}))
        << "the reference coder disagrees with the fixed bytes";
}

TEST_F(FrameCodec, CompressionReadsEverySampleBeforeOverwritingIt)
{
    AudioFrame f{};
    // A ramp from -30000 to 31400, within int16_t. Below j = 750 the unsigned subtraction wraps,
    // and the cast brings back the negative value.
    for (size_t j = 0; j < 1536; ++j)
        f.samples[j] = static_cast<int16_t>(j * 40 - 30000);
    f.header = {9, 8, 7, 6};
    AudioFrame original = f;
    compressFrame(&f);
    const uint8_t* b = bytesOf(f);
    // Behind the codes still lie the uncompressed samples 768 and 769.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 1544), expectedDatagram(original));
}

TEST_F(FrameCodec, D5PayloadExpandsToSamplesOfEight)
{
    AudioFrame f{};
    std::vector<uint8_t> silent = silentDatagram({1, 2, 3, 4});
    memcpy(&f, silent.data(), silent.size());
    expandFrame(&f);
    EXPECT_EQ(f.header, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(f.samples[j], 8) << j;
}

TEST_F(FrameCodec, ExpansionReadsEveryCodeBeforeOverwritingIt)
{
    AudioFrame f{};
    auto* b = reinterpret_cast<uint8_t*>(&f);
    // Code j lies at byte 4 + j, but sample j goes to bytes 4 + 2j and 5 + 2j: sample 1 lands on
    // codes 2 and 3. Expanding from the front would destroy codes not yet read. Steps of 7 make
    // neighbours differ and run through all 256 codes.
    for (size_t j = 0; j < 1536; ++j)
        b[4 + j] = static_cast<uint8_t>(j * 7 + 3);
    b[0] = 0xAB;
    // Copied before the expansion, which overwrites the codes the reference needs.
    std::vector<uint8_t> received(b, b + 1544);
    expandFrame(&f);
    AudioFrame expected = expectedPlayed(received);
    EXPECT_EQ(f.header, expected.header);
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(f.samples[j], expected.samples[j]) << j;
}

TEST_F(FrameCodec, RoundTripIsTheALawRoundTripOfEachSample)
{
    AudioFrame f{};
    // Bits 16 to 31 of the product scatter the samples over both signs: j = 1 gives 0x9E37, which
    // is -25033.
    for (size_t j = 0; j < 1536; ++j)
        f.samples[j] = static_cast<int16_t>((j * 2654435761u) >> 16);
    AudioFrame original = f;
    compressFrame(&f);
    expandFrame(&f);
    EXPECT_EQ(f.header, original.header);
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(f.samples[j], alawReferenceDecode(alawReferenceEncode(original.samples[j]))) << j;
}

TEST(Multicast, GroupsAre224To239)
{
    struct Case {
        const char* address;
        bool multicast;
    };
    // Both edges are tried from either side.
    for (Case c : {Case{"224.0.0.1", true}, Case{"227.2.2.8", true}, Case{"239.255.255.255", true},
                   Case{"255.255.255.255", false}, Case{"240.0.0.1", false}, Case{"240.0.0.0", false},
                   Case{"223.255.255.255", false}, Case{"192.168.0.230", false}, Case{"127.0.0.1", false},
                   Case{"0.0.0.0", false}})
        EXPECT_EQ(isMulticastAddr(inet_addr(c.address)), c.multicast) << c.address;
}

}   // namespace
