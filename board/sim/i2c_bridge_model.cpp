// The I2C bridge /dev/i2c-sw. Only the MAX9850 (address byte 0x20) is on
// the bus: any other address is not acknowledged (ENXIO). After a write
// the driver reads the registers back into the record, so the caller sees
// what the chip holds.
#include "board/sim/bus_record_trace.h"
#include "board/sim/bus_trace.h"
#include "board/sim/chip_models.h"
#include "board/sim/device_models.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

int i2cBridgeModelIoctl(int fd, unsigned long request, void* arg)
{
    std::string_view node = simOpenNodePath(fd);
    std::string text;
    BusRecord* rec = simBridgeAdmit(node, request, arg, &text);
    if (!rec)
        return -1;
    if (rec->chip != simMax9850Address)
        return simBridgeRefuse(node, text, ENXIO);
    std::span<uint8_t> data(rec->data, rec->length);
    if (request == BUS_CMD_WRITE)
        simMax9850Write(rec->reg, data);
    simMax9850Read(rec->reg, data);
    simTrace(node, text + " in " + simHexBytes(data));
    return 0;
}
