// The board's codec control device /dev/codec: plain command numbers, each
// with a record passed by address. Failures are not fatal and not reported
// to the caller.
#pragma once

#include "board/codec_device.h"

#include <cstdint>

inline constexpr uint32_t codecWordCommandThird = 2;

// Command 25 with the words first, second and 2.
void codecWordCommand(uint32_t first, uint32_t second);
// `command` with three zero words.
void codecCommand(unsigned long command);
