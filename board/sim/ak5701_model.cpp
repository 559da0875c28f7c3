// The AK5701 behind spidev .2: a write-only control port that takes
// two-byte frames, the first byte 0xA0 OR the register, the second the value.
#include "board/sim/chip_models.h"
#include "board/sim/register_file.h"

void simAk5701Clock(std::span<const uint8_t> out, std::span<uint8_t> in)
{
    for (uint8_t& b : in)
        b = 0;
    // Anything but a whole write frame is not latched.
    if (out.size() != 2 || (out[0] & 0xE0) != 0xA0)
        return;
    simRegisterFileWrite(simAk5701RegistersPath, out[0] & 0x1F, out.subspan(1, 1));
}

uint8_t simAk5701Register(uint8_t reg)
{
    uint8_t v[1];
    simRegisterFileRead(simAk5701RegistersPath, reg & 0x1F, v);
    return v[0];
}
