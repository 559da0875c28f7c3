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

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr uint64_t simFrameNanos = 192000000;   // 1536 samples at 8000 Hz

// The figures of a run, rewritten at every tick as "key value" lines.
inline constexpr const char* simHwStatsPath = "/sim/hw_stats";
// One "tick sequence write_ns play_ns" line per played frame; tick counts
// play ticks from the first, silent ones included (the frame's place in the
// WAV file; play-out that starts again after silence moves by less than a
// frame against the recording's grid).
inline constexpr const char* simHwPlayedPath = "/sim/hw_played";

// One "sequence write_ns tick_ns" line per frame the player dropped as stale.
inline constexpr const char* simHwDroppedPath = "/sim/hw_dropped";

// One "sequence" line per frame time whose frame an overrun kept out of the
// capture ring: the capture numbers every frame time, so that number is
// never played.
inline constexpr const char* simHwOverrunsPath = "/sim/hw_overruns";

struct AudioRing;

// Which directions of an ALSA device the model uses: a Decoder unit only
// captures, an Encoder unit only plays (a device that only plays, such as
// a monitor's speakers, is enough for it); a board model does both.
enum class SimAlsaUse : uint8_t { captureAndPlay, capture, play };

// How the player treats frames that waited too long: drop them (a
// player that keeps the delay bounded itself) or play them all (a queue).
enum class SimPlayer : uint8_t { drop, queue };

struct SimAudioHwOptions {
    std::vector<int16_t> source;     // captured audio, repeated as needed; empty: no capture
    double seconds = 0;              // capture this long, then end the run; 0: until stopped
    std::string outWav;              // where playback is recorded; empty: played, not recorded
    uint64_t playDelayNanos = 40000000;   // the margin: from a frame's write-frame to its play-out
    std::string alsaDevice;          // capture from and play to this ALSA PCM instead; empty: the files above
    SimAlsaUse alsaUse = SimAlsaUse::captureAndPlay;
    SimPlayer player = SimPlayer::drop;
    double driftPpm = 0;             // the capture clock this many ppm fast (negative: slow)
};

// The capture's period at a clock `ppm` fast: shorter by that much.
double simCapturePeriodNanos(double ppm);

// The figures both models keep, the first lines of the stats file.
struct SimHwCounters {
    uint64_t captureT0 = 0;
    uint32_t captured = 0;
    uint32_t overruns = 0;
    uint32_t played = 0;
    uint32_t underruns = 0;
    uint32_t playerDropped = 0;   // stale frames the player dropped
    bool captureDone = false;
};

// Rewrites the stats file: the counters, then `extra` ("key value" lines).
void simWriteHwStats(const SimHwCounters& c, const AudioRing& capture, const AudioRing& playback,
                     const std::string& extra);
// Takes and counts the frames written while no player ran.
void simSkipBacklog(const AudioRing& playback);
// The frame header of the simulated hardware: the sequence number, most
// significant byte first.
void simSetFrameSequence(uint8_t* header, uint32_t sequence);

// The player's bound on its queue. A frame waits the margin from its
// write-frame to its play tick; one that has waited longer than the margin
// plus the allowance (a quarter of the margin, at least 10 ms) is stale, and
// so is every frame beyond the number that can be waiting at a tick (those
// written within margin + allowance of it: one at the 40 ms margin).
uint64_t simPlayerAllowanceNanos(uint64_t margin);
uint32_t simPlayerMaxWaiting(uint64_t margin);
// Of the frames waiting at a play tick (their write-frame times, oldest
// first), how many of the oldest the player drops.
size_t simPlayerStale(std::span<const uint64_t> written, uint64_t tick, uint64_t margin);

// Runs on the attached board until `seconds` of capture are done (when
// capturing; playback ends with it) or SIGTERM/SIGINT arrives. Returns the
// process's exit status.
int simAudioHwRun(const SimAudioHwOptions& options);

// The frame's sequence number, from its header.
uint32_t simFrameSequence(const uint8_t* header);
