// One run of the peer comparison: the input both systems carry, and what a
// run of one of them measured.
#pragma once

#include "bench/peer_glitches.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The same audio for both: whole 1536-sample frames (192 ms each), written
// to a WAV file for the demo and fed frame by frame to the GStreamer sender.
struct PeerInput {
    std::vector<int16_t> samples;   // frames * 1536 samples
    size_t frames = 0;
    std::string wavPath;
    std::string description;   // "the built-in test signal" or the file's name
    double seconds() const;    // of audio
};

// What one process of a run cost.
struct PeerProcessFigures {
    double cpu = -1;        // CPU seconds per second of audio while the audio streamed
    double cpuWhole = -1;   // the same over its whole life, start-up included
    double wakeups = -1;    // context switches a second of its threads while the audio streamed
    // At the end of the streaming: its peak resident set (VmHWM), its
    // executable's size, and the size of every file it maps executable
    // (its executable, its libraries, its plug-ins), each counted once.
    long long peakRssKb = -1;
    long long exeBytes = -1;
    long long codeBytes = -1;
    // CPU seconds a second and wake-ups a second from peerSettleSeconds into
    // the streaming to its end: without the start (a search, a jitter
    // buffer filling); -1 when the stream was too short.
    double cpuSettled = -1;
    double wakeupsSettled = -1;
};

// Where the settled figures begin; streams shorter than twice this have none.
inline constexpr double peerSettleSeconds = 10;

// A reading of one process, at the start and the end of the streaming.
struct PeerProcessSample {
    double at = -1;                                            // CLOCK_MONOTONIC seconds
    double cpu = -1;                                           // CPU seconds used so far
    long long switches = -1;                                   // context switches so far
    long long peakRssKb = -1, exeBytes = -1, codeBytes = -1;   // as in PeerProcessFigures
};
PeerProcessSample peerSampleProcess(int pid);
// From the two readings; `cpuWhole` from the second alone. Each figure stays
// -1 when a reading it needs failed.
PeerProcessFigures peerFigures(const PeerProcessSample& start, const PeerProcessSample& end, double audioSeconds);
// The settled figures of `f`, from a reading peerSettleSeconds in (at < 0: none).
void peerSettled(PeerProcessFigures* f, const PeerProcessSample& mid, const PeerProcessSample& end);

struct PeerRun {
    // Per frame, in milliseconds: from its capture tick (the moment its last
    // sample is captured) to the moment the receiving process hands it out.
    std::vector<double> latencyMs;
    // talkbackd only: to the play-out on the simulated audio hardware, which
    // plays each frame a fixed 40 ms after the first one arrived.
    std::vector<double> playoutMs;
    // talkbackd only: play ticks that found no frame (192 ms of silence each, in the output).
    unsigned long long underruns = 0;
    // Over a modelled network only: what became of the frames.
    PeerGlitchCounts glitches;
    // The sending and the receiving process; -1 where not measured.
    PeerProcessFigures send, receive;
    std::vector<int16_t> output;   // what the receiving side handed out, in order
    std::string failure;           // empty when the run completed
};

// How the output compares with the A-law round trip of the input (each
// sample through linear to A-law to linear), sample for sample.
struct PeerExactness {
    bool exact = false;
    size_t differing = 0;   // samples present in both that differ
    // Of those, samples given a code next to the round trip's (the same sign,
    // one step along the scale), and of these, the ones further from zero.
    size_t nextCode = 0;
    size_t nextCodeAwayFromZero = 0;
    size_t missing = 0;   // input samples with no output sample
    size_t extra = 0;     // output samples beyond the input
};
PeerExactness peerCompareRoundTrip(const std::vector<int16_t>& input, const std::vector<int16_t>& output);
