// The demo's tally: what crossed the link, what each Encoder's player met,
// its latencies and the words of the verdict, from the figures the report
// read (boardsim/demo/demo_figures.h). Plain arithmetic, no files.
#pragma once

#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_run.h"
#include "boardsim/demo/wake_probe.h"

#include <cstdint>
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
    size_t lost = 0;           // captured, never played nor dropped by the player, nor still queued
    size_t dropped = 0;        // captured, dropped by the player as stale
    size_t notYetPlayed = 0;   // captured, still waiting in the playback queue when the run ended
    size_t injected = 0;       // played, never captured
    size_t repeated = 0;       // played again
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

// The datagrams an Encoder daemon's log says it refused: one for each
// sender's first refusal of a second (receiveRefusedFormat), and N for each "refused N more datagrams from ..." line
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

// The smallest value with at least `p` (0 to 1) of all values at or below
// it; 0 for no values.
double simDemoPercentile(std::vector<double> values, double p);

// What failed in one Encoder's run, in words for the verdict ("1 underrun",
// "2 lost", "output differs from the input"); empty when nothing did.
// Underruns and drops that the machine's stalls explain are not failures.
std::vector<std::string> simDemoFailures(const SimDemoTally& tally, const SimPlayerTroubles& troubles,
                                         bool outputDiffers);

// The run's title in the report and on its pictures: where the units ran,
// how long and from what, through what network model, to what sound card.
std::string simDemoRunTitle(const SimDemoRun& d, double streamedSeconds);
