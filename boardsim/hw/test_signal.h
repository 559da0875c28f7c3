// The built-in test signal of the simulated audio hardware.
#pragma once

#include <cstdint>
#include <vector>

// Four seconds at 8000 Hz: a 440 Hz tone, a 1000 Hz and 2500 Hz pair, then
// a sweep from 200 Hz to 3600 Hz: audible, and spread over the speech band.
std::vector<int16_t> simTestSignal();
