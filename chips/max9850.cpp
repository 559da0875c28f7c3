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

void writeRate(int rateHz)
{
    for (const Max9850Rate& r : max9850Rates) {
        if (r.hz == rateHz) {
            if (r.writesReg07)
                max9850WriteReg(rateRegister, r.reg07);
            return;
        }
    }
    max9850WriteReg(rateRegister, max9850OtherRateReg07);
}

} // namespace

void max9850WriteReg(uint8_t reg, uint8_t value)
{
    uint8_t buf[1] = {value};
    i2cWriteBytes(max9850ChipAddress, reg, buf);
}

void max9850Init(int rateHz)
{
    printf("init MAX9850 (%dHz) \n", rateHz);
    max9850WriteReg(enableRegister, enableHeld);
    for (const RegValue& r : initRegisters)
        max9850WriteReg(r.reg, r.value);
    writeRate(rateHz);
    max9850WriteReg(enableRegister, enableRunning);
}

void max9850SetRate(int rateHz)
{
    max9850WriteReg(enableRegister, enableHeld);
    writeRate(rateHz);
    max9850WriteReg(enableRegister, enableRunning);
}
