// In-place compression and expansion of audio frames.
#include "audio/capture_send.h"
#include "audio/companding.h"
#include "audio/receive_play.h"
#include "audio/udp_endpoint.h"
#include "testkit.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct FrameCodec : ::testing::Test {
    static void SetUpTestSuite()
    {
        printedBy(initConversionTable);
    }
};

const uint8_t* bytesOf(const AudioFrame& f) { return reinterpret_cast<const uint8_t*>(&f); }

TEST_F(FrameCodec, SilenceCompressesToD5WithHeaderAndTrailerIntact)
{
    AudioFrame f{};
    f.header = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(compressFrame(&f), 1544u);
    const uint8_t* b = bytesOf(f);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(b[4 + j], 0xD5) << j;
    EXPECT_EQ(std::vector<uint8_t>(b + 1540, b + 1544), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(FrameCodec, CompressionReadsEverySampleBeforeOverwritingIt)
{
    AudioFrame f{};
    for (size_t j = 0; j < 1536; ++j)
        f.samples[j] = static_cast<int16_t>(j * 40 - 30000);
    AudioFrame original = f;
    compressFrame(&f);
    const uint8_t* b = bytesOf(f);
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(b[4 + j], compandTables.linToAlaw[static_cast<uint16_t>(original.samples[j])]) << j;
    // Behind the codes still lie the uncompressed samples 768 and 769.
    EXPECT_EQ(memcmp(b + 1540, &original.samples[768], 4), 0);
}

TEST_F(FrameCodec, D5PayloadExpandsToSamplesOfEight)
{
    AudioFrame f{};
    f.header = {1, 2, 3, 4};
    memset(reinterpret_cast<uint8_t*>(&f) + 4, 0xD5, 1536);
    expandFrame(&f);
    EXPECT_EQ(f.header, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(f.samples[j], 8) << j;
}

TEST_F(FrameCodec, ExpansionReadsEveryCodeBeforeOverwritingIt)
{
    AudioFrame f{};
    auto* b = reinterpret_cast<uint8_t*>(&f);
    for (size_t j = 0; j < 1536; ++j)
        b[4 + j] = static_cast<uint8_t>(j * 7 + 3);
    std::vector<uint8_t> codes(b + 4, b + 1540);
    expandFrame(&f);
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(f.samples[j], compandTables.alawToLin[codes[j]]) << j;
}

TEST_F(FrameCodec, RoundTripIsTheALawRoundTripOfEachSample)
{
    AudioFrame f{};
    for (size_t j = 0; j < 1536; ++j)
        f.samples[j] = static_cast<int16_t>((j * 2654435761u) >> 16);
    AudioFrame original = f;
    compressFrame(&f);
    expandFrame(&f);
    EXPECT_EQ(f.header, original.header);
    for (size_t j = 0; j < 1536; ++j)
        ASSERT_EQ(f.samples[j], alaw2linear(linear2alaw(original.samples[j]))) << j;
}

TEST(Multicast, GroupsAre224To239)
{
    struct Case {
        const char* address;
        bool multicast;
    };
    for (Case c : {Case{"224.0.0.1", true}, Case{"227.2.2.8", true}, Case{"239.255.255.255", true},
                   Case{"255.255.255.255", false}, Case{"240.0.0.1", false}, Case{"240.0.0.0", false},
                   Case{"223.255.255.255", false}, Case{"192.168.0.230", false},
                   Case{"127.0.0.1", false}, Case{"0.0.0.0", false}})
        EXPECT_EQ(isMulticastAddr(inet_addr(c.address)), c.multicast) << c.address;
}

} // namespace
