/*
 * Builds the shared companding tables by running the header's formulas over every possible input,
 * and translates directly between the two code laws. The tables carry no lock, so the fill must
 * finish before the capture thread indexes them; talkbackMain runs it ahead of either role's
 * start-up. The two transcoders use only their own constant tables and do not depend on that fill.
 */
#include "audio/companding.h"

#include <cstdio>

CompandTables compandTables;

namespace {

// The transcoding tables of the G.711 reference code (with its two
// published corrections), used only by alaw2ulaw and ulaw2alaw.
constexpr std::array<uint8_t, 128> _u2a = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,  12,  13,  14,
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,  35,  36,  37,  38,  39,  40,
    41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  64,  65,
    66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,
    89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
};

// Repeated entries make the mapping lossy: indices 24 and 25 both give 32, which _u2a takes back
// to 24.
constexpr std::array<uint8_t, 128> _a2u = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,
    30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,  65,  66,
    67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
};

}   // namespace

uint8_t alaw2ulaw(uint8_t code)
{
    // Each XOR also clears the sign bit, keeping the index within 0-127: 0xD5 gives index 0, entry
    // 1, result 0xFE.
    return (code & 0x80) ? static_cast<uint8_t>(0xFF ^ _a2u[code ^ 0xD5])
                         : static_cast<uint8_t>(0x7F ^ _a2u[code ^ 0x55]);
}

uint8_t ulaw2alaw(uint8_t code)
{
    // Entries run from 1 to 128, so subtracting 1 leaves seven bits and the sign survives: 0xFE
    // gives entry 1, then 0xD5.
    return (code & 0x80) ? static_cast<uint8_t>(0xD5 ^ (_u2a[0xFF ^ code] - 1))
                         : static_cast<uint8_t>(0x55 ^ (_u2a[0x7F ^ code] - 1));
}

void initConversionTable()
{
    puts("init Conversion table.....");
    // The counter must be wider than 16 bits, or it would wrap and never end. Sample -1 lands at
    // index 65535.
    for (unsigned i = 0; i < 65536; ++i) {
        auto s = static_cast<int16_t>(static_cast<uint16_t>(i));
        compandTables.linToAlaw[i] = linear2alaw(s);
        compandTables.linToUlaw[i] = linear2ulaw(s);
    }
    for (unsigned c = 0; c < 256; ++c) {
        compandTables.ulawToLin[c] = ulaw2linear(static_cast<uint8_t>(c));
        compandTables.alawToLin[c] = alaw2linear(static_cast<uint8_t>(c));
    }
}
