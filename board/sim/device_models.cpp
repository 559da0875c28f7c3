#include "board/sim/device_models.h"

#include "board/board_paths.h"

#include <array>

namespace {

constexpr std::array<SimDeviceModel, 1> models = {{
    {pathAudioDevice, audioModelIoctl},
}};

} // namespace

const SimDeviceModel* simDeviceModel(std::string_view boardPath)
{
    for (const SimDeviceModel& m : models)
        if (m.path == boardPath)
            return &m;
    return nullptr;
}
