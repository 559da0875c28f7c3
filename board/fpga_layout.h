// Byte layout of the FPGA window: 16-bit registers, big-endian, at even
// offsets. On the board these are plain volatile loads and stores; on a
// little-endian host the window (a file of the simulated board) keeps the
// board's layout, so every access swaps.
#pragma once

#include <bit>
#include <cstdint>

inline uint16_t regLoad16(const volatile uint8_t* p)
{
    uint16_t v = *reinterpret_cast<const volatile uint16_t*>(p);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap16(v);
    return v;
}

inline void regStore16(volatile uint8_t* p, uint16_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap16(v);
    *reinterpret_cast<volatile uint16_t*>(p) = v;
}

inline uint32_t regLoad32(const volatile uint8_t* p)
{
    uint32_t v = *reinterpret_cast<const volatile uint32_t*>(p);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap32(v);
    return v;
}

inline void regStore32(volatile uint8_t* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap32(v);
    *reinterpret_cast<volatile uint32_t*>(p) = v;
}
