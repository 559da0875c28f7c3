#include "audio/companding.h"
#include "alaw_reference.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct Tables : ::testing::Test {
    static void SetUpTestSuite() { initConversionTable(); }
    const CompandTables& t = compandTables;
};

TEST_F(Tables, AlawEdgeValues)
{
    struct Case {
        unsigned index;
        uint8_t code;
    };
    for (Case c : {Case{0x0000, 0xD5}, Case{0xFFFF, 0x55}, Case{0x7FFF, 0xAA}, Case{0x8000, 0x2A}})
        EXPECT_EQ(t.linToAlaw[c.index], c.code) << std::hex << c.index;

    struct Back {
        uint8_t code;
        int16_t sample;
    };
    for (Back b : {Back{0xD5, 8}, Back{0x55, -8}, Back{0xAA, 32256}, Back{0x2A, -32256}})
        EXPECT_EQ(t.alawToLin[b.code], b.sample) << std::hex << unsigned(b.code);
}

// Every entry of the two A-law tables, and the formulas they are filled
// from, against the coder written out from the law's definition.
TEST_F(Tables, AlawTablesHoldTheLawsOwnCodesAndValues)
{
    for (unsigned i = 0; i < 65536; ++i) {
        auto sample = static_cast<int16_t>(static_cast<uint16_t>(i));
        ASSERT_EQ(t.linToAlaw[i], alawReferenceEncode(sample)) << "sample " << sample;
        ASSERT_EQ(linear2alaw(sample), alawReferenceEncode(sample)) << "sample " << sample;
    }
    for (unsigned c = 0; c < 256; ++c) {
        ASSERT_EQ(t.alawToLin[c], alawReferenceDecode(static_cast<uint8_t>(c))) << "code " << c;
        ASSERT_EQ(alaw2linear(static_cast<uint8_t>(c)), alawReferenceDecode(static_cast<uint8_t>(c))) << "code " << c;
    }
}

TEST_F(Tables, UlawEdgeValues)
{
    EXPECT_EQ(t.linToUlaw[0], 0xFF);
    EXPECT_EQ(t.ulawToLin[0xFF], 0);
    EXPECT_EQ(t.linToUlaw[0xFFFF], 0x7E);
    EXPECT_EQ(t.ulawToLin[0x00], -32124);
    EXPECT_EQ(t.ulawToLin[0x80], 32124);
    // The clipped magnitude plus the bias lies past the last segment end at both extremes.
    EXPECT_EQ(t.linToUlaw[0x7FFF], 0x80);
    EXPECT_EQ(t.linToUlaw[0x8000], 0x00);
}

TEST_F(Tables, NoAlawCodeExpandsToZero)
{
    for (int c = 0; c < 256; ++c)
        EXPECT_GE(std::abs(t.alawToLin[c]), 8) << c;
}

// The A-law step of a magnitude: 16 up to the second segment, then doubling.
int alawStep(int magnitude)
{
    int step = 16;
    for (int end = 512; magnitude >= end && step < 1024; end <<= 1)
        step <<= 1;
    return step;
}

TEST_F(Tables, EveryAlawRoundTripLiesWithinItsStep)
{
    for (unsigned i = 0; i < 65536; ++i) {
        int s = static_cast<int16_t>(static_cast<uint16_t>(i));
        int back = t.alawToLin[t.linToAlaw[i]];
        ASSERT_LE(std::abs(back - s), alawStep(std::abs(s)) / 2 + 8) << "sample " << s;
        // A-law keeps the sign of every sample (zero counts as positive).
        ASSERT_EQ(back > 0, s >= 0) << "sample " << s;
    }
}

TEST_F(Tables, AlawExpansionIsAFixedPointOfCompression)
{
    // Expanding a code and compressing the result gives the code back.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(t.linToAlaw[static_cast<uint16_t>(t.alawToLin[c])], c) << c;
}

TEST_F(Tables, UlawExpansionIsAFixedPointOfCompression)
{
    for (int c = 0; c < 256; ++c) {
        if (c == 0x7F)
            continue;   // negative zero: compresses to 0xFF, the positive zero
        EXPECT_EQ(t.linToUlaw[static_cast<uint16_t>(t.ulawToLin[c])], c) << c;
    }
}

TEST(Transcoders, MapToTheNearestCodeOfTheOtherLaw)
{
    for (int c = 0; c < 256; ++c) {
        auto a = static_cast<uint8_t>(c);
        int viaU = ulaw2linear(alaw2ulaw(a));
        int direct = alaw2linear(a);
        EXPECT_LE(std::abs(viaU - direct), alawStep(std::abs(direct))) << "A-law " << c;
        EXPECT_EQ(viaU >= 0, direct >= 0) << "A-law " << c;

        int viaA = alaw2linear(ulaw2alaw(a));
        int u = ulaw2linear(a);
        EXPECT_LE(std::abs(viaA - u), alawStep(std::abs(u))) << "u-law " << c;
    }
}

TEST(SegmentSearch, FindsTheFirstEndAtOrAboveTheValue)
{
    EXPECT_EQ(segmentSearch(0, seg_aend.data(), 8), 0);
    EXPECT_EQ(segmentSearch(0x1F, seg_aend.data(), 8), 0);
    EXPECT_EQ(segmentSearch(0x20, seg_aend.data(), 8), 1);
    EXPECT_EQ(segmentSearch(0xFFF, seg_aend.data(), 8), 7);
    EXPECT_EQ(segmentSearch(0x1000, seg_aend.data(), 8), 8);
    EXPECT_EQ(segmentSearch(0x2000, seg_uend.data(), 8), 8);
}

// The formulas are usable at compile time.
static_assert(linear2alaw(0) == 0xD5 && alaw2linear(0xD5) == 8);
static_assert(linear2ulaw(32767) == 0x80 && linear2ulaw(-32768) == 0x00);

}   // namespace
