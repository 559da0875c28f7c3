/*
 * Programs the converter's registers over the I2C bridge. Both set-ups hold register 0x05 at 0xFC,
 * apply the rate and release it with 0xFD; the full one also writes a fixed table before the rate.
 * A refused write is counted and the sequence goes on.
 */
#include "chips/max9850.h"

#include "chips/bus_bridge.h"

#include <cstdio>

namespace {

struct RegValue {
    uint8_t reg;
    uint8_t value;
};

constexpr uint8_t enableRegister = 0x05;
constexpr uint8_t enableHeld = 0xFC;
constexpr uint8_t enableRunning = 0xFD;
constexpr uint8_t rateRegister = 0x07;

// After the enable register is held.
constexpr std::array<RegValue, 7> initRegisters = {{
    {0x02, 0x45},
    {0x03, 0x09},
    {0x04, 0x00},
    {0x06, 0x00},
    {0x08, 0x80},
    {0x09, 0x10},
    {0x0A, 0x00},
}};

// The number of refused writes, as the set-ups count them.
int writeRate(int rateHz)
{
    for (const Max9850Rate& r : max9850Rates) {
        // 44100 sends 0x48, while 8000 and 32000 send nothing, count as 0 refused and leave
        // register 0x07 as it was.
        if (r.hz == rateHz)
            return r.writesReg07 ? !max9850WriteReg(rateRegister, r.reg07) : 0;
    }
    return !max9850WriteReg(rateRegister, max9850OtherRateReg07);
}

}   // namespace

int max9850WriteReg(uint8_t reg, uint8_t value)
{
    // The bridge writes back into the buffer it is given, so it gets a local one.
    uint8_t buf[1] = {value};
    return i2cWriteBytes(max9850ChipAddress, reg, buf);
}

int max9850Init(int rateHz)
{
    printf("init MAX9850 (%dHz) \n", rateHz);
    int refused = !max9850WriteReg(enableRegister, enableHeld);
    for (const RegValue& r : initRegisters)
        refused += !max9850WriteReg(r.reg, r.value);
    refused += writeRate(rateHz);
    refused += !max9850WriteReg(enableRegister, enableRunning);
    return refused;
}

int max9850SetRate(int rateHz)
{
    int refused = !max9850WriteReg(enableRegister, enableHeld);
    refused += writeRate(rateHz);
    refused += !max9850WriteReg(enableRegister, enableRunning);
    return refused;
}
