// The work of the simulator's commands on a board, once the tool has read
// their arguments: make one, dump its flash, set or clear a fault switch,
// read or write an FPGA register. Each returns the command's exit status: 0, 1 when the
// board or the call failed, 2 for a request that cannot be carried out
// (said on standard error).
#pragma once

#include "boardsim/boards/board_create.h"

#include <cstdint>

// `boardsim create DIR`: a board of `kind`, and a line saying what it is.
int simCreateCommand(const char* dir, const SimBoardSpec& kind);
// `boardsim flash DIR NODE [OFFSET [LENGTH]]`: a hex dump of NODE, a board
// path or a node's name alone (/dev/mtd1 or mtd1).
int simFlashCommand(const char* dir, const char* node, uint64_t offset, uint64_t length);
// `boardsim fault DIR set KIND PATH` (kind and path null: `clear`). A kind
// that nothing reads, or a power cut on a node whose writes it cannot cut,
// would inject nothing, silently: refused, naming the kinds or the nodes.
int simFaultCommand(const char* dir, const char* kind, const char* path);
// `boardsim fpga DIR read OFFSET | write OFFSET VALUE`: `address` as the
// tool read it, `write` with `value`, or the register's value printed.
int simFpgaCommand(const char* dir, uint32_t address, bool write, uint16_t value);
