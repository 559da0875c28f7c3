/*
 * Keeps the wall clock's offset as one atomic sum, so steps from several threads add up.
 */
#include "board/sim/wall_clock.h"

#include <atomic>

namespace {

std::atomic<long> wallClockStep{0};

}   // namespace

void simStepWallClock(long seconds) { wallClockStep += seconds; }
long simWallClockStep() { return wallClockStep.load(); }
