// G.711 companding: the conversion formulas and the four lookup tables that
// keep the per-sample work of the audio paths to one indexed load.
#pragma once

#include <array>
#include <cstdint>

struct CompandTables {
    std::array<uint8_t, 65536> linToAlaw;   // indexed by a sample's 16-bit pattern
    std::array<uint8_t, 65536> linToUlaw;
    std::array<int16_t, 256> ulawToLin;   // indexed by the code
    std::array<int16_t, 256> alawToLin;
};

// Filled once by initConversionTable before any thread exists; read-only after.
extern CompandTables compandTables;

void initConversionTable();

// Segment ends of the reference code.
inline constexpr std::array<int16_t, 8> seg_aend = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
inline constexpr std::array<int16_t, 8> seg_uend = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

// The smallest index i below size with value <= table[i]; size when none.
constexpr int segmentSearch(int value, const int16_t* table, int size)
{
    for (int i = 0; i < size; ++i)
        if (value <= table[i])
            return i;
    return size;
}

constexpr uint8_t linear2alaw(int16_t sample)
{
    int p = sample >> 3;
    int mask = 0xD5;
    if (p < 0) {
        mask = 0x55;
        p = ~p;
    }
    int seg = segmentSearch(p, seg_aend.data(), 8);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    code |= seg < 2 ? (p >> 1) & 0x0F : (p >> seg) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

constexpr uint8_t linear2ulaw(int16_t sample)
{
    int p = sample >> 2;
    int mask = 0xFF;
    if (p < 0) {
        p = -p;
        mask = 0x7F;
    }
    if (p > 8159)
        p = 8159;
    p += 33;
    int seg = segmentSearch(p, seg_uend.data(), 8);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((p >> (seg + 1)) & 0x0F)) ^ mask);
}

constexpr int16_t alaw2linear(uint8_t code)
{
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

constexpr int16_t ulaw2linear(uint8_t code)
{
    int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

uint8_t alaw2ulaw(uint8_t code);
uint8_t ulaw2alaw(uint8_t code);
