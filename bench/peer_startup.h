// How long each system takes from its processes' start to its first frame:
// the sending and the receiving process started together, as at power-up,
// with the capture already running. The capture's phase against the start
// matters (a frame becomes whole only every 192 ms), so each system starts
// once at each of the same few phases.
#pragma once

#include "bench/peer_run.h"

#include <string>
#include <vector>

// The first frame is captured whole this long after the start, one run each.
inline constexpr double peerStartupPhasesMs[] = {24, 72, 120, 168};

struct PeerStartup {
    // Per phase, milliseconds from the start (the first spawn): to the first
    // datagram seen on loopback, and to the first frame out of the receiving
    // process (talkbackd: its write-frame; GStreamer: the fdsink's output).
    std::vector<double> sentMs, outMs;
    // talkbackd only: to the simulated device's play-out of that frame.
    std::vector<double> playedMs;
    // The most of the processes' peak resident sets (VmHWM) once the first
    // frame was out: each started on its own, streaming.
    long long sendPeakRssKb = -1, receivePeakRssKb = -1;
    std::string failure;   // empty when every phase was measured
};

// Each phase: `boardsim hw` on a Decoder and an Encoder board (the capture
// from the input), then, on the phase, `boardsim daemon` on both.
PeerStartup peerStartupTalkbackd(const PeerInput& input, const std::string& boardsim, const std::string& work,
                                 bool realtime);

// Each phase: both pipelines started at once, the driver writing a frame to
// the sender at every capture tick from the phase on.
PeerStartup peerStartupGstreamer(const PeerInput& input, const std::string& work, bool realtime);
