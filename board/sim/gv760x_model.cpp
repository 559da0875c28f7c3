// The GV760x behind spidev .0: four-byte frames, an address word and a data
// word, high byte first. Bit 15 of the address word asks for a read: the
// chip then answers the register in the data word's place. While the
// address word goes in, the chip shifts it back out.
#include "board/sim/chip_models.h"
#include "board/sim/register_file.h"

#include <algorithm>

namespace {

constexpr uint16_t readFlag = 0x8000;
constexpr uint16_t indexMask = 0x7FFF;

}   // namespace

void simGv760xClock(std::span<const uint8_t> out, std::span<uint8_t> in)
{
    std::fill(in.begin(), in.end(), 0);
    if (out.size() != 4)
        return;
    uint16_t word = static_cast<uint16_t>(out[0] << 8 | out[1]);
    uint16_t index = word & indexMask;
    uint16_t answer = 0;
    if (word & readFlag)
        answer = simGv760xRegister(index);
    else
        simSetGv760xRegister(index, static_cast<uint16_t>(out[2] << 8 | out[3]));
    const uint8_t answered[4] = {out[0], out[1], static_cast<uint8_t>(answer >> 8), static_cast<uint8_t>(answer)};
    std::copy_n(answered, std::min(in.size(), sizeof answered), in.begin());
}

uint16_t simGv760xRegister(uint16_t index)
{
    uint8_t v[2];
    simRegisterFileRead(simGv760xRegistersPath, static_cast<size_t>(index & indexMask) * 2, v);
    return static_cast<uint16_t>(v[0] << 8 | v[1]);
}

void simSetGv760xRegister(uint16_t index, uint16_t value)
{
    const uint8_t v[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    simRegisterFileWrite(simGv760xRegistersPath, static_cast<size_t>(index & indexMask) * 2, v);
}
