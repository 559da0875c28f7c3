// The simulator's main job: two simulated units streaming talkback audio,
// from a captured source on the Decoder to a WAV file played on the Encoder,
// with a report of what crossed the link (boardsim/demo/demo_report.h), a
// picture of the run beside the WAV file (boardsim/demo/demo_plot.h) and, when
// asked, a table of the frames (boardsim/demo/demo_frames.h). A fan-out run has
// one Decoder and several Encoders on a multicast group.
#pragma once

#include "boardsim/net/net_model.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The most Encoders of a fan-out run.
inline constexpr int simDemoMaxEncoders = 64;
// A fan-out's report has a row for every Encoder up to this many; past it,
// rows only for those that failed, and the spread of the others' figures.
inline constexpr size_t simDemoEveryRowUpTo = 16;

struct SimDemoOptions {
    std::string inWav;   // empty: the built-in test signal
    std::string outWav = "talkback-demo.wav";
    double seconds = 10;                   // 1 to 3600
    uint64_t playMarginNanos = 40000000;   // the Encoders' play-out margin after each write-frame
    bool realtime = true;                  // units at real-time priority where the machine allows it
    bool multicast = false;                // needs netns
    bool netns = false;                    // each unit in a network namespace of its own
    bool progress = true;                  // a progress line while streaming
    std::string keepDir;                   // keep the boards here instead of a removed temporary directory
    std::string csvPath;                   // one row per frame here; empty: none
    int encoders = 0;                      // 0: the two-unit demo; 1 to 64: a fan-out (needs netns and multicast)
    std::string alsaDevice;                // the Encoder also plays to this ALSA device; empty: into OUT.wav only
    bool queuePlayer = false;              // the Encoders' players play every frame handed to them
    double driftPpm = 0;                   // the Decoder's capture clock this many ppm fast (negative: slow)
    std::string network;                   // the network model's profile as given; empty: none (needs netns)
    NetProfile networkProfile;
    uint64_t networkSeed = 1;
};

// The output WAV of Encoder `number` of `count`: outWav itself for one
// Encoder, otherwise OUT-NUMBER.wav (NUMBER before a ".wav" ending, or
// appended to a name without one).
std::string simDemoOutputFor(const std::string& outWav, int number, int count);

// Runs the units and prints the report. 0 when every captured frame was
// played once by every Encoder and each output is the A-law round trip of
// the input; 2 for options that do not go together or that this machine
// cannot run. Its numbers are taken as given: their ranges (seconds 1 to
// 3600, encoders 0 to simDemoMaxEncoders) are checked where their flags
// are read (tools/sim_flag_values.h).
int simRunDemo(const SimDemoOptions& options);
