// The Encoder's receive-and-play loop.
#pragma once

#include "audio/audio_frame.h"
#include "audio/udp_endpoint.h"

// Expands a received compressed frame in place into its 1536 samples.
void expandFrame(AudioFrame* frame);

// The audio device's play-out margin, from its write-frame to its play-out:
// set by start-up before the loop runs (the default: the plainest device's).
extern uint64_t devicePlayoutMarginNanos;

// Runs on the main thread; never returns.
[[noreturn]] void receiveAndPlay(const UdpEndpoint* endpoint);
