// A power cut in the middle of a file update, for the store's recovery tests.
#pragma once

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
