// The simulated audio hardware of a board: a process of its own that maps
// the board's FPGA window and the audio frame device's shared files.
//
// Capture: every 1536 samples (192 ms at 8000 Hz) one frame goes into the
// capture ring, its 4-byte header holding the frame's sequence number (most
// significant byte first), so the far end can count lost, repeated and late
// frames. Playback: frames written by the daemon are played out at the same
// rate into a WAV file, each a fixed margin after it was written. The player
// keeps the delay bounded, as a talkback unit must: an empty queue at a play
// tick plays silence (an underrun, counted when a frame follows) and play-out
// starts again from the next frame written, the margin after it; a frame
// that has waited well past the margin is stale and dropped (counted as
// dropped by the player), so that a stall of either unit or a burst of
// frames never leaves a lasting extra delay. Both are paced by
// CLOCK_MONOTONIC with absolute deadlines, so a long run does not drift.
//
// Harsher models, to prove that the daemon keeps time by itself: a player
// that queues (plays every frame it is handed, in order, with no stale
// rule: the plainest device a board could have), and a capture clock that
// runs apart from the play-out clock of the other unit, as two boards'
// crystals do.
#pragma once

#include "boardsim/hw/hw_common.h"

#include <cstdint>
#include <string>
#include <vector>

// Which directions of an ALSA device the model uses: a Decoder unit only
// captures, an Encoder unit only plays (a device that only plays, such as
// a monitor's speakers, is enough for it); a board model does both.
enum class SimAlsaUse : uint8_t { captureAndPlay, capture, play };

// How the player treats frames that waited too long: drop them (a
// player that keeps the delay bounded itself) or play them all (a queue).
enum class SimPlayer : uint8_t { drop, queue };

struct SimAudioHwOptions {
    std::vector<int16_t> source;          // captured audio, repeated as needed; empty: no capture
    double seconds = 0;                   // capture this long, then end the run; 0: until stopped
    std::string outWav;                   // where playback is recorded; empty: played, not recorded
    uint64_t playDelayNanos = 40000000;   // the margin: from a frame's write-frame to its play-out
    std::string alsaDevice;               // capture from and play to this ALSA PCM instead; empty: the files above
    SimAlsaUse alsaUse = SimAlsaUse::captureAndPlay;
    SimPlayer player = SimPlayer::drop;
    double driftPpm = 0;   // the capture clock this many ppm fast (negative: slow)
};

// The capture's period at a clock `ppm` fast: shorter by that much.
double simCapturePeriodNanos(double ppm);

// Runs on the attached board until `seconds` of capture are done (when
// capturing; playback ends with it) or SIGTERM/SIGINT arrives. Returns the
// process's exit status.
int simAudioHwRun(const SimAudioHwOptions& options);
