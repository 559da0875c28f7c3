// An A-law coder written out from the law's own definition, for the tests to
// check the daemon's tables and frames against: the eight segments of the
// 12-bit magnitude, each with its first level and its step, sixteen steps a
// segment; a code is sign, segment and step number, its even bits inverted;
// a code decodes to the middle of its step. It shares nothing with the
// daemon's coder (neither its segment ends nor its shifts), so a fault there
// is not copied into what the tests expect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct AlawSegment {
    int first;   // the first 12-bit magnitude of the segment
    int step;    // the width of each of its sixteen steps
};

inline constexpr std::array<AlawSegment, 8> alawSegments = {{
    {0, 2},
    {32, 2},
    {64, 4},
    {128, 8},
    {256, 16},
    {512, 32},
    {1024, 64},
    {2048, 128},
}};

// The sign bit is set for positive values; bits 0, 2, 4 and 6 go inverted.
inline constexpr uint8_t alawPositiveBit = 0x80;
inline constexpr uint8_t alawEvenBitsInverted = 0x55;

// A 16-bit sample's magnitude on the law's 12-bit scale: its top 13 bits,
// the negative half mirrored about -1/2, so that -1 is the negative zero.
constexpr int alawReferenceMagnitude(int16_t sample)
{
    int mirrored = sample >= 0 ? sample : -(sample + 1);
    return mirrored / 8;
}

constexpr uint8_t alawReferenceEncode(int16_t sample)
{
    int magnitude = alawReferenceMagnitude(sample);
    int segment = 7;
    while (magnitude < alawSegments[static_cast<size_t>(segment)].first)
        --segment;
    const AlawSegment& s = alawSegments[static_cast<size_t>(segment)];
    int stepNumber = (magnitude - s.first) / s.step;
    int code = (sample >= 0 ? alawPositiveBit : 0) | segment * 16 | stepNumber;
    return static_cast<uint8_t>(code ^ alawEvenBitsInverted);
}

constexpr int16_t alawReferenceDecode(uint8_t code)
{
    int plain = code ^ alawEvenBitsInverted;
    const AlawSegment& s = alawSegments[static_cast<size_t>((plain / 16) % 8)];
    int middle = s.first + (plain % 16) * s.step + s.step / 2;   // 12-bit scale
    int value = middle * 8;                                      // back to 16 bits
    return static_cast<int16_t>(plain & alawPositiveBit ? value : -value);
}

// Published points of the law, against which the coder above is checked once.
static_assert(alawReferenceEncode(0) == 0xD5 && alawReferenceEncode(-1) == 0x55);
static_assert(alawReferenceEncode(32767) == 0xAA && alawReferenceEncode(-32768) == 0x2A);
static_assert(alawReferenceDecode(0xD5) == 8 && alawReferenceDecode(0x55) == -8);
static_assert(alawReferenceDecode(0xAA) == 32256 && alawReferenceDecode(0x2A) == -32256);
