// The board's audio hardware on the machine's own sound card: the capture
// ring is filled from an ALSA capture PCM, the playback queue is played to an
// ALSA playback PCM, both 8000 Hz mono 16-bit (ALSA's plug layer converts
// for a card that cannot do that). The card's clock times the frames: a
// frame enters the capture ring when the card has captured 1536 samples, and
// the player takes the next frame when the card has room for it. FIFO
// pointers, frame header and stats file are those of the file-driven model,
// so the daemon cannot tell the two apart.
//
// The card's buffer (two frames) stands in for the file model's margin: a
// frame waits in the queue until the card has room, at most a frame, then
// plays after the card's delay. A frame that has waited longer than a frame
// plus the margin (and its allowance) is stale and dropped, as with files.
//
// A PCM without a clock of its own (ALSA's null PCM, and file PCMs built on
// it) would run as fast as it is fed; each direction is therefore held to
// no more than 0.2 % above 8000 Hz, far beyond any card's tolerance.
#pragma once

#include "boardsim/hw/audio_hw.h"

#include <cstdint>

// The pace of a PCM without a clock: 1000 frames in the time of 998.
inline constexpr uint64_t simPacedFrameNanos = simFrameNanos * 998 / 1000;

// A sound card (or the sound server in front of it) hands captured sound
// over in blocks of its own, so whole frames come out of it unevenly, up to
// a block late; a board's capture hands them over a frame apart, and the
// far end's play-out margin is set for that. So each frame leaves a frame
// after the one before it, or when it is read if later; the frames after a
// late one leave later with it, so that the far end sees one step and not
// the card's unevenness. The grid moves 0.01 % of a frame earlier at each
// frame (19 us), so that it follows a card up to that fast and lets a hold
// left by one late frame die away slowly (24 ms in four minutes), and never
// holds a frame more than 96 ms (a card faster still). A frame more than a
// frame late (a gap) starts the grid afresh.
struct SimCaptureGrid {
    bool set = false;
    uint64_t next = 0;   // when the next frame leaves at the earliest
};
inline constexpr uint64_t simCaptureGridEarlier = 10000;   // a frame / 10000: 0.01 %
inline constexpr uint64_t simCaptureGridLongestHold = 96000000;
// When the frame read at `now` leaves for the capture ring.
uint64_t simCaptureLeaves(SimCaptureGrid* grid, uint64_t now);

// Whether this build has the ALSA backend (libasound was found).
bool simAlsaAvailable();

// The line the model prints once the device is open and the run begins:
// "boardsim hw: capturing from and playing to ALSA device DEVICE" (or
// capturing from, or playing to, alone).
std::string simAlsaStartedLine(const SimAudioHwOptions& options);

// Runs like simAudioHwRun on options.alsaDevice; options.source, outWav and
// seconds are not used. Returns the process's exit status.
int simAlsaHwRun(const SimAudioHwOptions& options);
