// The demo's report: what crossed the link, its latency, the output against
// the input and the daemons' CPU, from the files the boards' hardware models
// and devices leave behind.
#pragma once

#include "boardsim/demo_run.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What crossed the link, from the frames captured (sequence numbers 0 to
// captured - 1) and the sequence numbers of the frames played, in order.
struct SimDemoTally {
    size_t lost = 0;       // captured, never played
    size_t injected = 0;   // played, never captured
    size_t repeated = 0;   // played again
    bool ok = false;       // none of those, no underrun, and something captured
};
SimDemoTally simDemoTally(uint64_t captured, const std::vector<uint32_t>& played, uint64_t underruns);

// A hardware model's figures ("key value" lines, boardsim/audio_hw.h); empty
// when the file cannot be read.
std::map<std::string, unsigned long long> simDemoReadStats(const std::string& path);
// Frames that reached an Encoder's player and were never played: refused by
// its full queue ("dropped"), or dropped as stale ("player_dropped").
unsigned long long simDemoDroppedByPlayer(const std::map<std::string, unsigned long long>& stats);

// The smallest value with at least `p` (0 to 1) of all values at or below
// it; 0 for no values.
double simDemoPercentile(std::vector<double> values, double p);

// Prints the report of a run whose units have all stopped; 0 when it passed.
int simDemoReport(const SimDemoRun& d, double streamedSeconds);
