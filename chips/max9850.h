// The MAX9850 digital-to-analog converter of the Encoder, written register
// by register through the I2C bridge. It is never read.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint8_t max9850ChipAddress = 0x20;

// What a sample rate writes into register 0x07; rates not listed write 0x49.
struct Max9850Rate {
    int hz;
    bool writesReg07;
    uint8_t reg07;
};
inline constexpr std::array<Max9850Rate, 3> max9850Rates = {{
    {8000, false, 0},
    {32000, false, 0},
    {44100, true, 0x48},
}};
inline constexpr uint8_t max9850OtherRateReg07 = 0x49;
// The rates the converter runs: those of the table, and 16000 and 48000,
// which take register 0x07's other value. The set-up writes that value for
// any rate; a tool refuses the rest.
inline constexpr std::array<int, 5> max9850RatesRun = {8000, 16000, 32000, 44100, 48000};

// One open, write and close of the bridge: 1 when the bridge took the
// write, 0 otherwise (a failed open also shows as its message).
int max9850WriteReg(uint8_t reg, uint8_t value);
// Register 0x05 goes to 0xFC before the other writes and to 0xFD after them.
// Every write is tried; the result is the number the bridge refused (0: the
// set-up is whole). Start-up does not look at it.
int max9850Init(int rateHz);
int max9850SetRate(int rateHz);
