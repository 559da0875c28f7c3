// The demo's report: what crossed the link, its latency, the output against
// the input and the daemons' CPU, from the files the boards' hardware models
// and devices leave behind.
#pragma once

#include "board/sim/audio_ring.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_run.h"
#include "boardsim/demo/wake_probe.h"
#include "boardsim/hw/hw_stats.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the Encoder's player met in a run: its underruns (silent ticks
// inside the stream) and the frames it dropped as stale, and of each how
// many fell in a stall of the machine that the wake probe saw, at least as
// long as the play-out margin (these are the machine's, not the link's).
struct SimPlayerTroubles {
    uint64_t underruns = 0, machineUnderruns = 0;
    std::vector<uint32_t> dropped;   // sequence numbers
    size_t machineDropped = 0;
    std::vector<std::string> machineNotes;   // "1 underrun while the machine held every process up for 100 ms at 3.2 s"
};
SimPlayerTroubles simDemoPlayerTroubles(const std::vector<SimPlayedFrame>& played,
                                        const std::vector<SimDroppedFrame>& dropped,
                                        const std::vector<SimWakeStall>& stalls, uint64_t margin, uint64_t captureT0);

// What crossed the link, from the sequence numbers of the frames captured
// (simDemoCapturedSequences), those of the frames played, in order, the
// player's troubles and the frames still in the playback queue at the end.
struct SimDemoTally {
    size_t lost = 0;          // captured, never played nor dropped by the player, nor still queued
    size_t dropped = 0;       // captured, dropped by the player as stale
    size_t notYetPlayed = 0;  // captured, still waiting in the playback queue when the run ended
    size_t injected = 0;      // played, never captured
    size_t repeated = 0;      // played again
    // Something captured, every captured frame played (or dropped in a
    // stall of the machine), none injected or repeated, and no underrun or
    // drop but those the machine's stalls explain.
    bool ok = false;
};
SimDemoTally simDemoTally(const std::vector<uint32_t>& captured, const std::vector<uint32_t>& played,
                          const SimPlayerTroubles& troubles, const std::vector<uint32_t>& queued);
// The same for frames 0 to captured - 1, none queued.
SimDemoTally simDemoTally(uint64_t captured, const std::vector<uint32_t>& played, const SimPlayerTroubles& troubles);

// Each played frame's latency in ms from its capture tick to its play-out
// and to its write-frame, appended in the order played; a frame never
// captured (a stranger's, whatever its number) has no capture tick and no
// latency.
void simDemoLatencies(const std::vector<SimPlayedFrame>& played, const std::vector<uint32_t>& captured,
                      uint64_t captureT0, std::vector<double>* playOut, std::vector<double>* writeFrame);

// Of the frames captured (their sequence numbers), how many the player on
// Encoder board `board` has played or dropped as stale so far: frames it
// played that were never captured do not count.
size_t simDemoFramesDone(const std::string& board, const std::vector<uint32_t>& captured);

// The datagrams an Encoder daemon's log says it refused: one for each
// sender's first refusal of a second ("audio recevied from unknown
// device(...)!"), and N for each "refused N more datagrams from ..." line
// that closes such a second. The refusals of a second not yet closed when
// the daemon stopped are in no line.
size_t simDemoCountRefused(const std::string& log);
// The frames the Encoder's lines "dropped N late frames after a gap of X ms" count.
size_t simDemoCountLateDropped(const std::string& log);
// The Encoder's lines for a missing frame's slot filled with the last frame
// handed, played again.
size_t simDemoCountStoodIn(const std::string& log);

// The report's word on an output WAV (after "output "): whether each frame
// played is the A-law round trip of its input frame, and, when underruns or
// frames missing (lost or dropped) kept it from being the input's as a
// whole, how many, rather than "equals".
std::string simDemoOutputVerdict(const std::string& wav, bool exact, size_t played, uint64_t underruns, size_t missing);

// Frames that reached an Encoder's player and were never played: refused by
// its full queue ("dropped"), or dropped as stale ("player_dropped").
unsigned long long simDemoDroppedByPlayer(const SimHwStats& stats);

// The smallest value with at least `p` (0 to 1) of all values at or below
// it; 0 for no values.
double simDemoPercentile(std::vector<double> values, double p);

// What failed in one Encoder's run, in words for the verdict ("1 underrun",
// "2 lost", "output differs from the input"); empty when nothing did.
// Underruns and drops that the machine's stalls explain are not failures.
std::vector<std::string> simDemoFailures(const SimDemoTally& tally, const SimPlayerTroubles& troubles,
                                         bool outputDiffers);

// Prints the report of a run whose units have all stopped; 0 when it
// passed, 1 when it failed, and for a run a signal interrupted the shell's
// status for it (simDemoInterruptedStatus) whatever streamed until then.
int simDemoReport(const SimDemoRun& d, double streamedSeconds);

// 128 + the signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
inline int simDemoInterruptedStatus(int sig) { return 128 + sig; }
