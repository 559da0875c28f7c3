#include "board/sim/device_models.h"

#include "board/board_paths.h"
#include "board/sim/bus_trace.h"
#include "board/sim/chip_models.h"

#include <array>

namespace {

constexpr std::array<SimDeviceModel, 7> models = {{
    {pathAudioDevice, audioModelIoctl},
    {pathSpiDevice0, spidevModelIoctl, simTraceOpen, simTraceClose},
    {pathSpiDevice1, spidevModelIoctl, simTraceOpen, simTraceClose},
    {pathSpiDevice2, spidevModelIoctl, simTraceOpen, simTraceClose},
    {pathI2cBridge, i2cBridgeModelIoctl, simTraceOpen, simTraceClose},
    {pathSpiBridge, spiBridgeModelIoctl, simTraceOpen, simTraceClose},
    {pathCodecControl, codecModelIoctl, simTraceOpen, simTraceClose},
}};

} // namespace

const SimDeviceModel* simDeviceModel(std::string_view boardPath)
{
    for (const SimDeviceModel& m : models)
        if (m.path == boardPath)
            return &m;
    return nullptr;
}
