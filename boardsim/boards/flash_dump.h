// The flash of a simulated board as a person reads it: a hex dump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// Writes `length` bytes of `node`'s flash from `offset` on (to the end when
// they run past it) in the familiar layout: each row the offset (8 hex
// digits), 16 bytes as two-digit hex (a gap after the eighth), and between
// bars their printable characters ('.' for others); a run of rows equal to
// the one before them is one line "*"; the last line is the end's offset.
// 0; -1 after a message when the node has no flash or the offset lies
// past its end.
int simFlashDump(std::string_view node, uint64_t offset, uint64_t length, FILE* out);
