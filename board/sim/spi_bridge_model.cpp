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

} // namespace

int spiBridgeModelIoctl(int fd, unsigned long request, void* arg)
{
    std::string_view node = simOpenNodePath(fd);
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    auto* rec = static_cast<BusRecord*>(arg);
    size_t len = std::min<size_t>(rec->length, busRecordDataBytes);
    std::string text;
    int refusal = 0;
    if (request == BUS_CMD_WRITE) {
        text = simBusRecordHead("write", *rec) + " out " + simHexBytes(std::span(rec->data, len));
        if (simRequestRefused(node, "write", text))
            return -1;
    } else if (request == BUS_CMD_READ) {
        text = simBusRecordHead("read", *rec);
        if (simRequestRefused(node, "read", text))
            return -1;
    } else {
        text = "request " + std::to_string(request);
        refusal = ENOTTY;
    }
    if (!refusal && rec->length > busRecordDataBytes)
        refusal = EINVAL;
    if (refusal) {
        simTrace(node, text + " refused: " + strerror(refusal));
        errno = refusal;
        return -1;
    }
    for (size_t i = 0; i < len; ++i) {
        size_t at = registerOffset(rec->chip, rec->reg + i);
        if (request == BUS_CMD_WRITE)
            simRegisterFileWrite(simSpiBridgeRegistersPath, at, std::span(rec->data + i, 1));
        simRegisterFileRead(simSpiBridgeRegistersPath, at, std::span(rec->data + i, 1));
    }
    simTrace(node, text + " in " + simHexBytes(std::span(rec->data, len)));
    return 0;
}
