// The board's codec control device /dev/codec: plain command numbers, each
// with a record passed by address. Failures are not fatal and not reported
// to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

// The driver runs on the same machine: words in the processor's byte order.
struct CodecRecord {
    uint8_t unused[36];   // zero
    uint32_t word[3];
};
static_assert(sizeof(CodecRecord) == 48);
static_assert(offsetof(CodecRecord, word) == 36);

inline constexpr unsigned long CODEC_CMD_WORDS = 25;
inline constexpr uint32_t codecWordCommandThird = 2;

// Command 25 with the words first, second and 2.
void codecWordCommand(uint32_t first, uint32_t second);
// `command` with three zero words.
void codecCommand(unsigned long command);
