// CRC-32 of the settings image (reflected polynomial 0xEDB88320, the value
// passed in and the result inverted), as the boot loader checks it.
#pragma once

#include <cstdint>
#include <span>

// A running value of 0 gives the plain CRC-32 of `bytes`.
uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes);

// A stored image (its CRC most significant byte first, then the data area)
// whose CRC matches its data.
bool env_stored_whole(std::span<const uint8_t> stored);
