// The simulator's main job: two simulated units streaming talkback audio,
// from a captured source on the Decoder to a WAV file played on the Encoder,
// with a report of what crossed the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimDemoOptions {
    std::string inWav;                        // empty: the built-in test signal
    std::string outWav = "talkback-demo.wav";
    double seconds = 10;
    bool multicast = false;                   // needs netns
    bool netns = false;                       // each unit in a network namespace of its own
    bool progress = true;                     // a progress line while streaming
    std::string keepDir;                      // keep the two boards here instead of a removed temporary directory
};

// What crossed the link, from the frames captured (sequence numbers 0 to
// captured - 1) and the sequence numbers of the frames played, in order.
struct SimDemoTally {
    size_t lost = 0;       // captured, never played
    size_t injected = 0;   // played, never captured
    size_t repeated = 0;   // played again
    bool ok = false;       // none of those, no underrun, and something captured
};
SimDemoTally simDemoTally(uint64_t captured, const std::vector<uint32_t>& played, uint64_t underruns);

// Runs the two units and prints the report. 0 when every captured frame was
// played once and the output is the A-law round trip of the input.
int simRunDemo(const SimDemoOptions& options);
