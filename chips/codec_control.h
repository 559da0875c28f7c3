// The board's codec control device /dev/codec: plain command numbers, each
// with a record passed by address. Failures are not fatal: 0 when the
// device took the command, -1 with errno when it could not be opened (after
// "Error! open /dev/codec\r\n" on standard output) or refused the command.
#pragma once

#include "board/codec_device.h"

#include <cstdint>

inline constexpr uint32_t codecWordCommandThird = 2;

// Command 25 with the words first, second and 2.
int codecWordCommand(uint32_t first, uint32_t second);
// `command` with three zero words.
int codecCommand(unsigned long command);
