// The simulator's main job: two simulated units streaming talkback audio,
// from a captured source on the Decoder to a WAV file played on the Encoder,
// with a report of what crossed the link (boardsim/demo_report.h).
#pragma once

#include <string>

struct SimDemoOptions {
    std::string inWav;                        // empty: the built-in test signal
    std::string outWav = "talkback-demo.wav";
    double seconds = 10;
    bool multicast = false;                   // needs netns
    bool netns = false;                       // each unit in a network namespace of its own
    bool progress = true;                     // a progress line while streaming
    std::string keepDir;                      // keep the two boards here instead of a removed temporary directory
};

// Runs the two units and prints the report. 0 when every captured frame was
// played once and the output is the A-law round trip of the input.
int simRunDemo(const SimDemoOptions& options);
