// The AK5701 analog-to-digital converter of the Decoder, written register by
// register over SPI. It is never read.
#pragma once

#include <array>
#include <cstdint>

// One register write of a set-up sequence and the pause after it.
struct Ak5701Step {
    uint8_t reg;
    uint8_t value;
    bool waitAfter;
};

// What a sample rate writes into register 0x15, and whether the base
// sequence is repeated with that value and with which pause.
struct Ak5701Rate {
    int hz;
    uint8_t reg15;
    bool repeatBase;
    unsigned waitMicros;
};
inline constexpr std::array<Ak5701Rate, 5> ak5701Rates = {{
    {8000, 0x20, true, 100},
    {16000, 0x22, false, 0},
    {32000, 0x2A, true, 100},
    {44100, 0x2F, true, 100},
    {48000, 0x2B, true, 200},
}};

// Frame: register OR 0xA0, then the value; one transfer per register.
void ak5701WriteReg(int devNo, uint8_t reg, uint8_t value);
// The whole set-up for a rate and an input port; any SPI failure ends the process.
void ak5701Init(int devNo, int rateHz, int port);
