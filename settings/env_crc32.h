// CRC-32 of the settings image (reflected polynomial 0xEDB88320, the value
// passed in and the result inverted), as the boot loader checks it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// A running value of 0 gives the plain CRC-32 of `bytes`.
uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes);

// The stored form's CRC word: four bytes, most significant first, whatever
// the processor's byte order.
inline uint32_t env_crc_from_bytes(std::span<const uint8_t, 4> bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}
inline std::array<uint8_t, 4> env_crc_to_bytes(uint32_t crc)
{
    return {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
            static_cast<uint8_t>(crc)};
}

// A stored image (its CRC most significant byte first, then the data area)
// whose CRC matches its data.
bool env_stored_whole(std::span<const uint8_t> stored);
