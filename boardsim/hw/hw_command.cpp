/*
 * Picks the model and attaches the board before running it. The WAV source is read first, so an
 * unreadable one returns 2 with no board attached.
 */
#include "boardsim/hw/hw_command.h"

#include "board/sim/sim_board.h"
#include "boardsim/hw/alsa_hw.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/hw/wav.h"

#include <cstdio>
#include <string>

int simHwCommand(const char* dir, SimAudioHwOptions options, const char* inWav, bool signal)
{
    if (!options.alsaDevice.empty()) {
        if (!simAlsaAvailable())
            return simAlsaHwRun(options);   // says why
        if (simAttachBoard(dir) != 0)
            return 1;
        return simAlsaHwRun(options);
    }
    std::string why;
    if (inWav && !wavRead(inWav, &options.source, &why)) {
        fprintf(stderr, "boardsim hw: %s\n", why.c_str());
        return 2;
    }
    // The built-in signal replaces whatever was read from `inWav` when both are asked for.
    if (signal)
        options.source = simTestSignal();
    if (simAttachBoard(dir) != 0)
        return 1;
    return simAudioHwRun(options);
}
