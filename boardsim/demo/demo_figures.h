// What the demo reads of the boards' files once its units have stopped
// (and, while it streams, of its progress): the hardware models' figures,
// the frames played and dropped, the devices' counters, the daemons' logs,
// and each Encoder's output against the input.
#pragma once

#include "board/sim/audio_ring.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_run.h"
#include "boardsim/demo/demo_tally.h"
#include "boardsim/hw/hw_stats.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Of the frames captured (their sequence numbers), how many the player on
// Encoder board `board` has played or dropped as stale so far: frames it
// played that were never captured do not count.
size_t simDemoFramesDone(const std::string& board, const std::vector<uint32_t>& captured);

// A counter of the audio file `file` of board `board` (simCaptureRingHandedOut,
// simPlaybackQueueWritten); 0 when the file cannot be mapped.
unsigned long long simDemoDeviceCounter(const std::string& board, const char* file,
                                        uint32_t (*counter)(const AudioRing&));

// Frames that reached an Encoder's player and were never played: refused by
// its full queue ("dropped"), or dropped as stale ("player_dropped").
unsigned long long simDemoDroppedByPlayer(const SimHwStats& stats);

// A regular file: an output such as /dev/null is none, and keeps nothing to compare.
bool simDemoIsRegularFile(const std::string& path);

// One Encoder's figures, from its board's files and its output.
struct SimDemoEncoderFigures {
    SimHwStats stats;   // its hardware model's
    std::vector<SimPlayedFrame> played;
    std::vector<SimDemoFrame> frames;
    SimPlayerTroubles troubles;
    SimDemoTally tally;
    size_t refused = 0;
    size_t lateDropped = 0;           // frames the Encoder dropped as too late to play on time
    size_t stoodIn = 0;               // of the repeated, the Encoder's stand-ins for missing frames
    unsigned long long written = 0;   // write-frames on its device
    std::vector<double> e2e, link;    // ms from each played frame's capture tick
    std::vector<int16_t> out;         // the output as recorded
    bool compared = false;            // its output is a file, to compare with the input
    bool exact = false;
    double snr = 0;
};
// Encoder `e`'s figures in run `d`, of the frames `captured` (their sequence
// numbers) from the capture's start `t0`.
SimDemoEncoderFigures simDemoEncoderFigures(const SimDemoRun& d, const SimDemoEncoder& e,
                                            const std::vector<uint32_t>& captured, uint64_t t0);
// Its counts pass, and its output equals the A-law round trip of the input,
// or is no file to compare.
bool simDemoEncoderPassed(const SimDemoEncoderFigures& f);
