// The demo's report: what crossed the link, its latency, the output against
// the input and the daemons' CPU, from the files the boards' hardware models
// and devices leave behind.
#pragma once

#include "boardsim/demo_frames.h"
#include "boardsim/demo_run.h"
#include "boardsim/wake_probe.h"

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

// What crossed the link, from the frames captured (sequence numbers 0 to
// captured - 1), the sequence numbers of the frames played, in order, and
// the player's troubles.
struct SimDemoTally {
    size_t lost = 0;       // captured, never played nor dropped by the player
    size_t dropped = 0;    // captured, dropped by the player as stale
    size_t injected = 0;   // played, never captured
    size_t repeated = 0;   // played again
    // Something captured, none of those lost, injected or repeated, and no
    // underrun or drop but those the machine's stalls explain.
    bool ok = false;
};
SimDemoTally simDemoTally(uint64_t captured, const std::vector<uint32_t>& played, const SimPlayerTroubles& troubles);

// The datagrams an Encoder daemon's log says it refused: one for each
// sender's first refusal of a second ("audio recevied from unknown
// device(...)!"), and N for each "refused N more datagrams from ..." line
// that closes such a second. The refusals of a second not yet closed when
// the daemon stopped are in no line.
size_t simDemoCountRefused(const std::string& log);

// A hardware model's figures ("key value" lines, boardsim/audio_hw.h); empty
// when the file cannot be read.
std::map<std::string, unsigned long long> simDemoReadStats(const std::string& path);
// Frames that reached an Encoder's player and were never played: refused by
// its full queue ("dropped"), or dropped as stale ("player_dropped").
unsigned long long simDemoDroppedByPlayer(const std::map<std::string, unsigned long long>& stats);

// The smallest value with at least `p` (0 to 1) of all values at or below
// it; 0 for no values.
double simDemoPercentile(std::vector<double> values, double p);

// Prints the report of a run whose units have all stopped; 0 when it
// passed, 1 when it failed, and for a run a signal interrupted the shell's
// status for it (simDemoInterruptedStatus) whatever streamed until then.
int simDemoReport(const SimDemoRun& d, double streamedSeconds);

// 128 + the signal: 130 for SIGINT, 143 for SIGTERM.
inline int simDemoInterruptedStatus(int sig) { return 128 + sig; }
