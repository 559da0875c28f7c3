// What the Linux spidev driver of the board takes in one transfer: its
// buffer size (the module's bufsiz, 4096 bytes by default).
#pragma once

#include <cstdint>

inline constexpr uint32_t spidevBufferBytes = 4096;
