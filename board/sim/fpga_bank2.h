// The simulated board's FPGA Bank2, as the device models see it.
#pragma once

#include <cstdint>

// Bank2 of the board's FPGA window, mapped for the device models and the
// hardware model (independently of the system's own window); null when the
// board's /dev/mem cannot be mapped.
volatile uint8_t* simFpgaBank2();
