// The simulated board's wall clock: the machine's, stepped as the board sets it.
#pragma once

// Steps this process's wall clock (boardWallSeconds) by `seconds`, as a
// board does when it sets its time; the monotonic clock does not move.
void simStepWallClock(long seconds);
// Seconds the wall clock has been stepped so far.
long simWallClockStep();
