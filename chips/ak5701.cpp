/*
 * Sets up the converter by sending fixed tables of register writes in order: a base sequence, the
 * rate's value, for some rates the base again with that value in it, then the closing writes and
 * the input port. Each write goes through ak5701WriteReg as one SPI transfer.
 */
#include "chips/ak5701.h"

#include "board/board.h"
#include "chips/spi.h"

#include <cstdio>

namespace {

constexpr uint8_t ak5701WriteFlag = 0xA0;
constexpr unsigned baseWaitMicros = 100;
// Register 0x15 in the repeated sequence takes the rate's value.
constexpr uint8_t rateRegister = 0x15;

constexpr std::array<Ak5701Step, 5> initialBase = {{
    {0x11, 0x35, true},
    {0x14, 0x23, true},
    {0x10, 0x07, true},
    {0x16, 0x04, false},
    {0x11, 0x37, true},
}};

// The 0x00 for rateRegister is never sent: ak5701Init puts the rate's reg15 in its place.
constexpr std::array<Ak5701Step, 6> repeatedBase = {{
    {0x11, 0x35, true},
    {0x14, 0x23, true},
    {rateRegister, 0x00, true},
    {0x10, 0x07, true},
    {0x16, 0x04, false},
    {0x11, 0x37, true},
}};

constexpr std::array<Ak5701Step, 3> closing = {{
    {0x18, 0x91, false},
    {0x19, 0x91, false},
    {0x13, 0x00, false},
}};

constexpr uint8_t portRegister = 0x12;
constexpr uint8_t port1Value = 0x10;
constexpr uint8_t otherPortValue = 0x13;

const Ak5701Rate* findRate(int hz)
{
    for (const Ak5701Rate& r : ak5701Rates)
        if (r.hz == hz)
            return &r;
    return nullptr;
}

void writeStep(int devNo, const Ak5701Step& step, uint8_t value, unsigned waitMicros)
{
    ak5701WriteReg(devNo, step.reg, value);
    if (step.waitAfter)
        boardUsleep(waitMicros);
}

}   // namespace

void ak5701WriteReg(int devNo, uint8_t reg, uint8_t value)
{
    // For register 0x15 and value 0x2B the frame is 0xB5 0x2B.
    const std::array<uint8_t, 2> frame = {static_cast<uint8_t>(reg | ak5701WriteFlag), value};
    spiWrite(devNo, frame);
}

void ak5701Init(int devNo, int rateHz, int port)
{
    spiShowMode(devNo);
    printf("init ADC(%d):AK5701 (%dHz),Port:%d \n", devNo, rateHz, port);
    for (const Ak5701Step& s : initialBase)
        writeStep(devNo, s, s.value, baseWaitMicros);

    // A rate outside the table leaves register 0x15 as it was.
    if (const Ak5701Rate* rate = findRate(rateHz)) {
        // At 16000 Hz this single write of 0x22 is all the rate needs; at 48000 Hz 0x2B is written
        // here and again within the repeated sequence, whose pauses are then 200 microseconds.
        ak5701WriteReg(devNo, rateRegister, rate->reg15);
        if (rate->repeatBase)
            for (const Ak5701Step& s : repeatedBase)
                writeStep(devNo, s, s.reg == rateRegister ? rate->reg15 : s.value, rate->waitMicros);
    }

    for (const Ak5701Step& s : closing)
        writeStep(devNo, s, s.value, 0);
    // Any port other than 1, not just 2, selects otherPortValue.
    ak5701WriteReg(devNo, portRegister, port == 1 ? port1Value : otherPortValue);
}
