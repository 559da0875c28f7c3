// The board's codec control device /dev/codec: plain command numbers, each
// with a record passed by address. The driver's contract, shared by its
// callers and the simulated board's model of it.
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
