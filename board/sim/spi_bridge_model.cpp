// The SPI bridge /dev/spi-sw: every chip address byte answers, each with
// 256 registers of its own, the register address advancing (and wrapping)
// with each data byte. After a write the driver reads the registers back
// into the record.
#include "board/sim/bus_record_trace.h"
#include "board/sim/bus_trace.h"
#include "board/sim/chip_models.h"
#include "board/sim/device_models.h"
#include "board/sim/register_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace {

size_t registerOffset(uint8_t chip, unsigned reg) { return size_t{chip} * 256 + (reg & 0xFF); }

}   // namespace

int spiBridgeModelIoctl(int fd, unsigned long request, void* arg)
{
    std::string_view node = simOpenNodePath(fd);
    std::string text;
    BusRecord* rec = simBridgeAdmit(node, request, arg, &text);
    if (!rec)
        return -1;
    size_t len = rec->length;
    for (size_t i = 0; i < len; ++i) {
        size_t at = registerOffset(rec->chip, rec->reg + i);
        if (request == BUS_CMD_WRITE)
            simRegisterFileWrite(simSpiBridgeRegistersPath, at, std::span(rec->data + i, 1));
        simRegisterFileRead(simSpiBridgeRegistersPath, at, std::span(rec->data + i, 1));
    }
    simTrace(node, text + " in " + simHexBytes(std::span(rec->data, len)));
    return 0;
}
