// The Encoder's receive-and-play loop.
#pragma once

#include "audio/audio_frame.h"
#include "audio/udp_endpoint.h"

// Expands a received compressed frame in place into its 1536 samples.
void expandFrame(AudioFrame* frame);

// Runs on the main thread; never returns.
[[noreturn]] void receiveAndPlay(const UdpEndpoint* endpoint);
