// What the two hardware models (the file-driven one, boardsim/hw/audio_hw,
// and the one on an ALSA device, boardsim/hw/alsa_hw) share: the board's
// files they map, the logs and the recording they write, the frame header,
// the player's stale rule, and the lines and figures of a captured,
// dropped and played frame.
#pragma once

#include "board/sim/audio_ring.h"
#include "boardsim/hw/hw_stats.h"
#include "boardsim/hw/wav.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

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

// The frame header of the simulated hardware: the sequence number, most
// significant byte first.
void simSetFrameSequence(uint8_t* header, uint32_t sequence);
uint32_t simFrameSequence(const uint8_t* header);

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

// A model's hold on the attached board, and its figures.
struct SimHwBoard {
    volatile uint8_t* bank2 = nullptr;
    AudioRing capture, playback;
    FILE* playedLog = nullptr;
    FILE* droppedLog = nullptr;
    FILE* overrunLog = nullptr;
    WavWriter wav;        // what was played, when asked to record it
    std::string outWav;   // its path, for the message when it cannot be written
    SimHwStats stats;
};

// Maps the board's FPGA window and audio files, creates `outWav` (when
// given) and the logs; false, with the message, when one cannot be (what
// was opened is closed again).
bool simHwOpen(SimHwBoard* hw, const std::string& outWav);
// Closes the logs and finishes the recording.
void simHwClose(SimHwBoard* hw);
// Takes and counts the frames written while no player ran.
void simSkipBacklog(const AudioRing& playback);
// Rewrites the stats file: the model's figures, and the rings' own counts.
void simHwWriteStats(SimHwBoard* hw);

// The capture of the next frame time at `stamp`: numbered, pushed into the
// capture ring and counted, or counted as an overrun with its line when the
// ring is full.
void simHwCapture(SimHwBoard* hw, AudioFrame* frame, uint64_t stamp);
// The frames waiting in the playback queue at `tick`: the stale ones dropped
// (counted, each with its line), the number left; `*oldest` is the
// write-frame time of the first of those left.
uint32_t simHwDropStale(SimHwBoard* hw, uint64_t tick, uint64_t margin, uint64_t* oldest);
// A frame taken from the playback queue (written at `written`) plays at
// `at`, after `silentFrames` frames of silence inside the stream (counted
// as underruns): both recorded, its line written and it counted. False,
// with the message, when the recording cannot be written: a full disk ends
// the run, the recording no longer being whole.
bool simHwPlayed(SimHwBoard* hw, const AudioFrame& frame, uint64_t written, uint64_t at, uint64_t silentFrames);
