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

// One open, write and close of the bridge; failures show only as the open's message.
void max9850WriteReg(uint8_t reg, uint8_t value);
// Register 0x05 goes to 0xFC before the other writes and to 0xFD after them.
void max9850Init(int rateHz);
void max9850SetRate(int rateHz);
