// The ICS307 clock synthesiser behind spidev .1: it latches the bit stream
// of each transfer and sends nothing back.
#include "board/sim/chip_models.h"
#include "board/sim/register_file.h"

#include <algorithm>

void simIcs307Clock(std::span<const uint8_t> out, std::span<uint8_t> in)
{
    std::fill(in.begin(), in.end(), 0);
    simRegisterFileReplace(simIcs307StreamPath, out);
}

std::string simIcs307Stream() { return simRegisterFileContents(simIcs307StreamPath); }
