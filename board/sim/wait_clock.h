// The simulated board's pauses (boardUsleep) and the clocks they move.
//
// By default a pause sleeps and the clocks are the machine's, as on the
// board. A test may run this process's clock on its pauses instead: a pause
// then sleeps not at all and moves the monotonic and the wall clock on by
// its length, and nothing else moves them, so a wait of N seconds is
// exactly the pauses it makes, in no time. A child forked afterwards goes on
// with the clock as it stands. Only a wait on a holder that never lets go
// (stopped, dead, or the test's own hook) can run on it: a live holder in
// another process, working in real time, would look infinitely slow.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// From now on this process's clock runs on its pauses (see above), starting
// from the machine's monotonic and wall clocks in whole seconds; false puts
// the machine's clocks back.
void simRunClockOnPauses(bool on = true);
bool simClockRunsOnPauses();

// The pauses this process has made, on either clock.
struct SimPauses {
    uint64_t count;
    uint64_t micros;
};
SimPauses simPauses();

// Called in the pausing thread after each pause, with the pauses made so far
// (null: none): what another process does at a moment of the board's clock
// (a holder releasing its flag, the wall clock stepped). Inherited by a
// forked child, as the clock is.
void simOnPause(std::function<void(const SimPauses&)> hook);

// The seam's clocks and pause (board_sim.cpp).
time_t simMonotonicSeconds();
time_t simWallSeconds();
int simPause(unsigned micros);
