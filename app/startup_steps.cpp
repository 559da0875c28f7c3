#include "app/startup_steps.h"

#include "audio/audio_device.h"
#include "board/board_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

const StartupStep* runStartupSteps(std::span<const StartupStep> steps)
{
    for (const StartupStep& step : steps) {
        if (step.run) {
            if (!step.run())
                return &step;
            continue;
        }
        // A device that refuses a set-up request would leave a unit that
        // runs, half set up, and says nothing.
        if (audioSetup(step.request) != 0) {
            int saved = errno;
            fflush(stdout);
            fprintf(stderr, "Error! %s refused command %lu (%s): the unit cannot start\n", pathAudioDevice,
                    static_cast<unsigned long>(step.request), strerror(saved));
            return &step;
        }
    }
    return nullptr;
}
