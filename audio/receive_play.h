// The Encoder's receive-and-play loop.
#pragma once

#include "audio/audio_frame.h"
#include "audio/udp_endpoint.h"

#include <string_view>

// Expands a received compressed frame in place into its 1536 samples.
void expandFrame(AudioFrame* frame);

// The audio device's play-out margin, from its write-frame to its play-out:
// set by start-up before the loop runs (the default: the plainest device's).
extern uint64_t devicePlayoutMarginNanos;

// The line for a datagram refused from a sender that is not the peer (%s:
// its address), misspelt as the board's logs have always had it: the
// field's log watchers, and the simulator's count of refusals, match it.
inline constexpr const char* receiveRefusedFormat = "audio recevied from unknown device(%s)!\n";
// Its text before the address: what a reader of the log knows it by.
inline constexpr std::string_view receiveRefusedLead =
    std::string_view(receiveRefusedFormat).substr(0, std::string_view(receiveRefusedFormat).find('(') + 1);

// Runs on the main thread; never returns.
[[noreturn]] void receiveAndPlay(const UdpEndpoint* endpoint);
