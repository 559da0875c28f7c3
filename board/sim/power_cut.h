// A power cut in the middle of a file update, for the store's recovery tests.
#pragma once

#include <cstdint>
#include <string_view>

// The `step`-th of this process's file-changing seam calls from now on (open
// for writing, write, fsync, close, rename, directory sync, unlink) ends the
// process with simPowerCutStatus instead of running; a write first writes
// half of its bytes. 0 switches it off.
inline constexpr int simPowerCutStatus = 86;
void simCutPowerAtStep(int step);

// Counts one file-changing call: true when the power cut falls on it.
bool simPowerCutNow();
// Ends the process as a power cut does.
[[noreturn]] void simPowerCut();

// The power-cut-after-BYTES switch: of `count` bytes this process is about to
// write to `file` (a flash node, or a board file with the temporary copies
// that replace it), how many reach it before the power is cut; `count` when
// the cut does not fall in this write. Counted per file over the process's life.
uint64_t simBytesBeforePowerCut(std::string_view file, uint64_t limit, uint64_t count);

// The power-cut-at-STEP switch: counts one file-changing call of this
// process on the board file `file` (see simPowerCutStepSwitch); true when it
// is the `step`-th, on which the power is cut.
bool simPowerCutStepReached(std::string_view file, uint64_t step);
