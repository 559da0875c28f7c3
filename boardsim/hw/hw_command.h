// The work of `boardsim hw DIR`, once the tool has read and checked its
// flags: the audio hardware model of a board, on files or on a sound card.
#pragma once

#include "boardsim/hw/audio_hw.h"

// On the sound card options.alsaDevice; otherwise on the board's files,
// capturing from the WAV file `inWav` or the built-in signal (neither: no
// capture). Reads the source, attaches the board and runs the model: the
// model's exit status, 1 when the board cannot be attached, 2 for a source
// that cannot be read (said on standard error).
int simHwCommand(const char* dir, SimAudioHwOptions options, const char* inWav, bool signal);
