// The simulated audio hardware of a board: a process of its own that maps
// the board's FPGA window and the audio frame device's shared files.
//
// Capture: every 1536 samples (192 ms at 8000 Hz) one frame goes into the
// capture ring, its 4-byte header holding the frame's sequence number (most
// significant byte first), so the far end can count lost, repeated and late
// frames. Playback: frames written by the daemon are played out at the same
// rate into a WAV file; an empty queue at a play tick between two frames
// plays silence and is counted as an underrun. Both are paced by CLOCK_MONOTONIC with absolute
// deadlines, so a long run does not drift.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint64_t simFrameNanos = 192000000;   // 1536 samples at 8000 Hz

// The figures of a run, rewritten at every tick as "key value" lines.
inline constexpr const char* simHwStatsPath = "/sim/hw_stats";
// One "tick sequence write_ns play_ns" line per played frame; tick counts
// play ticks from the first, underruns included (the frame's place in the WAV file).
inline constexpr const char* simHwPlayedPath = "/sim/hw_played";

struct SimAudioHwOptions {
    std::vector<int16_t> source;     // captured audio, repeated as needed; empty: no capture
    double seconds = 0;              // capture this long, then end the run; 0: until stopped
    std::string outWav;              // where playback is recorded; empty: played, not recorded
    uint64_t playDelayNanos = 40000000;   // from the first frame's arrival to its play-out
};

// Runs on the attached board until `seconds` of capture are done (when
// capturing; playback ends with it) or SIGTERM/SIGINT arrives. Returns the
// process's exit status.
int simAudioHwRun(const SimAudioHwOptions& options);

// The frame's sequence number, from its header.
uint32_t simFrameSequence(const uint8_t* header);
