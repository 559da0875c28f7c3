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
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    auto* rec = static_cast<BusRecord*>(arg);
    std::span<uint8_t> data(rec->data, std::min<size_t>(rec->length, busRecordDataBytes));
    int refusal = 0;
    std::string text;
    if (request == BUS_CMD_WRITE) {
        text = simBusRecordHead("write", *rec) + " out " + simHexBytes(data);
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
    else if (!refusal && rec->chip != simMax9850Address)
        refusal = ENXIO;
    if (refusal) {
        simTrace(node, text + " refused: " + strerror(refusal));
        errno = refusal;
        return -1;
    }
    if (request == BUS_CMD_WRITE)
        simMax9850Write(rec->reg, data);
    simMax9850Read(rec->reg, data);
    simTrace(node, text + " in " + simHexBytes(data));
    return 0;
}
