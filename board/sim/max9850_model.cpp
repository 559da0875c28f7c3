// The MAX9850 behind the I2C bridge: registers 0x00 to 0x0A, the register
// address advancing with each data byte. 0x00 and 0x01 are read-only status.
#include "board/sim/chip_models.h"
#include "board/sim/register_file.h"

namespace {

constexpr unsigned lastRegister = 0x0A;
constexpr unsigned firstWritable = 0x02;

}   // namespace

void simMax9850Write(uint8_t reg, std::span<const uint8_t> data)
{
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned r = reg + i;
        if (r >= firstWritable && r <= lastRegister)
            simRegisterFileWrite(simMax9850RegistersPath, r, data.subspan(i, 1));
    }
}

void simMax9850Read(uint8_t reg, std::span<uint8_t> data)
{
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned r = reg + i;
        data[i] = r <= lastRegister ? simMax9850Register(static_cast<uint8_t>(r)) : 0;
    }
}

uint8_t simMax9850Register(uint8_t reg)
{
    uint8_t v[1];
    simRegisterFileRead(simMax9850RegistersPath, reg, v);
    return v[0];
}
