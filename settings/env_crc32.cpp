/*
 * Computes the CRC one byte at a time through a table of 256 remainders, and uses it to compare a
 * stored image's leading CRC word with the bytes behind it.
 */
#include "settings/env_crc32.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Computed by the compiler: the table is constant data in the program.
constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();
static_assert(crcTable[1] == 0x77073096u && crcTable[255] == 0x2D02EF8Du);

inline uint32_t crcStep(uint32_t c, uint8_t byte) { return crcTable[(c ^ byte) & 0xFF] ^ (c >> 8); }

}   // namespace

uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes)
{
    // Inverting on entry undoes the inversion of an earlier result, so a result passed back in
    // continues the sum over the next bytes.
    uint32_t c = ~crc;
    const uint8_t* p = bytes.data();
    size_t len = bytes.size();
    // Eight steps a round: 20 bytes take two rounds and leave four for the loop below.
    while (len >= 8) {
        c = crcStep(c, p[0]);
        c = crcStep(c, p[1]);
        c = crcStep(c, p[2]);
        c = crcStep(c, p[3]);
        c = crcStep(c, p[4]);
        c = crcStep(c, p[5]);
        c = crcStep(c, p[6]);
        c = crcStep(c, p[7]);
        p += 8;
        len -= 8;
    }
    while (len-- > 0)
        c = crcStep(c, *p++);
    return ~c;
}

bool env_stored_whole(std::span<const uint8_t> stored)
{
    // Taking the first four bytes of a shorter span would be undefined.
    if (stored.size() < 4)
        return false;
    return crc32(0, stored.subspan(4)) == env_crc_from_bytes(stored.first<4>());
}
